// The address ranges of loaded objects that can never be written: the
// read-only load segments of each plug-in, found with dl_iterate_phdr when the
// plug-in is loaded. A text inside one of them keeps its bytes for as long as
// its object stays loaded, which lets the output stream remember what it
// learnt about a format by the format's address alone.
//
// Ranges are added and removed while plug-ins load and unload, before and
// after any stream writes through them; contains may be called from many
// threads at once between those points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::json::output {

class ReadOnlySegments {
  public:
    // The segments of the plug-ins that PluginSet has loaded.
    static ReadOnlySegments& of_plugins();

    // Adds the read-only segments of the object behind a dlopen handle
    // (dlopen(nullptr) gives the executable); false when none were found.
    bool add_object(void* handle);
    // Forgets what add_object added for the handle.
    void remove_object(void* handle);

    // True when the byte at p lies in a known segment; end_of then gives the
    // segment's end, up to which reading ahead of a text is safe.
    bool contains(const void* p) const { return find(p) != nullptr; }
    const void* end_of(const void* p) const;

    size_t size() const { return ranges_.size(); }

  private:
    struct Range {
        uintptr_t begin;
        uintptr_t end;
        const void* owner;
    };
    const Range* find(const void* p) const {
        const auto a = reinterpret_cast<uintptr_t>(p);
        for (const Range& r : ranges_) {
            if (a >= r.begin && a < r.end) return &r;
        }
        return nullptr;
    }

    std::vector<Range> ranges_;
};

}  // namespace qm::json::output
