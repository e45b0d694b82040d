/*
 * Records where a loaded object's non-writable load segments lie and looks addresses up in that
 * record. add_object turns a dlopen handle into its link map, lets visit pick the matching entry
 * while dl_iterate_phdr walks the loaded objects, and stores the ranges under the handle.
 * remove_object later erases by that same handle.
 */
#include "qm-json/output/readonly_segments.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>

namespace qm::json::output {

namespace {

struct Search {
    const link_map* object;
    std::vector<std::pair<uintptr_t, uintptr_t>> found;
};

int visit(dl_phdr_info* info, size_t, void* data) {
    auto& search = *static_cast<Search*>(data);
    // The load bias alone is ambiguous (the executable's may be 0); the name
    // as the loader spells it settles it.
    if (info->dlpi_addr != search.object->l_addr) return 0;
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const char* wanted = search.object->l_name != nullptr ? search.object->l_name : "";
    if (std::strcmp(name, wanted) != 0) return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0 || ph.p_memsz == 0) continue;
        // p_vaddr is relative to the load bias: bias 0x7f0000000000 and p_vaddr 0x1000 give a
        // range that begins at 0x7f0000001000.
        const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        search.found.emplace_back(begin, begin + ph.p_memsz);
    }
    // A non-zero result stops dl_iterate_phdr, since the object has been found.
    return 1;
}

}  // namespace

ReadOnlySegments& ReadOnlySegments::of_plugins() {
    // Never deleted, so it stays usable while static destructors run.
    static ReadOnlySegments* segments = new ReadOnlySegments;
    return *segments;
}

bool ReadOnlySegments::add_object(void* handle) {
    link_map* object = nullptr;
    if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &object) != 0 || object == nullptr)
        return false;
    Search search{object, {}};
    ::dl_iterate_phdr(&visit, &search);
    for (const auto& [begin, end] : search.found) ranges_.push_back({begin, end, handle});
    return !search.found.empty();
}

void ReadOnlySegments::remove_object(void* handle) {
    std::erase_if(ranges_, [handle](const Range& r) { return r.owner == handle; });
}

const void* ReadOnlySegments::end_of(const void* p) const {
    const Range* r = find(p);
    return r != nullptr ? reinterpret_cast<const void*>(r->end) : nullptr;
}

}  // namespace qm::json::output
