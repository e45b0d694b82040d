// What the output stream knows about a format: a literal piece with its
// length, one of the renderers' six conversions, or anything else (left to
// vsnprintf). Formats inside the plug-ins' read-only segments are classified
// once and then found by their address in a small open-addressing table; a
// short literal's bytes are kept in its slot, so that copying it reads one
// cache line and needs no length check. Any other format is classified anew
// on each call.
#pragma once

#include <string.h>  // strchrnul

#include <cstddef>
#include <cstdint>
#include <memory>

#include "qm-json/output/readonly_segments.h"

namespace qm::json::output {

enum class FormatKind : uint8_t {
    other,    // anything vsnprintf must format
    literal,  // no conversion: the text itself
    u,        // "%u"
    i,        // "%i"
    lu,       // "%lu"
    li,       // "%li"
    g,        // "%g"
    hhu,      // "%hhu"
};

struct FormatClass {
    FormatKind kind;
    uint32_t length;  // of a literal
};

// Reads the whole format.
inline FormatClass classify_format(const char* f) {
    if (f[0] == '%') {
        // Each case checks the whole format, terminating NUL included.
        switch (f[1]) {
            case 'u':
                if (f[2] == '\0') return {FormatKind::u, 0};
                break;
            case 'i':
                if (f[2] == '\0') return {FormatKind::i, 0};
                break;
            case 'l':
                if (f[2] == 'u' && f[3] == '\0') return {FormatKind::lu, 0};
                if (f[2] == 'i' && f[3] == '\0') return {FormatKind::li, 0};
                break;
            case 'g':
                if (f[2] == '\0') return {FormatKind::g, 0};
                break;
            case 'h':
                if (f[2] == 'h' && f[3] == 'u' && f[4] == '\0') return {FormatKind::hhu, 0};
                break;
            default:
                break;
        }
        return {FormatKind::other, 0};
    }
    // One pass finds both the end and any conversion.
    const char* stop = ::strchrnul(f, '%');
    if (*stop != '\0') return {FormatKind::other, 0};
    return {FormatKind::literal, static_cast<uint32_t>(stop - f)};
}

// One remembered format, a cache line.
struct FormatOp {
    // A literal of at most this many bytes is kept in its slot.
    static constexpr size_t kInlineText = 47;

    const char* key;
    FormatClass what;
    bool inline_text;  // text holds the literal, zero-padded to kInlineText
    char text[kInlineText];
};
static_assert(sizeof(FormatOp) == 64);

class FormatCache {
  public:
    explicit FormatCache(const ReadOnlySegments* segments) : segments_(segments) {}

    // The remembered operation, or null.
    const FormatOp* find(const char* format) const {
        if (slots_ == nullptr) return nullptr;
        size_t i = slot_of(format);
        for (;;) {
            const FormatOp& slot = slots_[i];
            if (slot.key == format) return &slot;
            if (slot.key == nullptr) return nullptr;
            i = (i + 1) & mask_;
        }
    }

    // Classifies a format that find did not know, and remembers it when it
    // lies in a read-only segment.
    FormatClass learn(const char* format) {
        const FormatClass what = classify_format(format);
        if (segments_ != nullptr && segments_->contains(format)) remember(format, what);
        return what;
    }

    // Formats remembered so far.
    size_t size() const { return used_; }

  private:
    static constexpr size_t kInitialSlots = 256;
    static constexpr size_t kMaxSlots = 4096;

    size_t slot_of(const char* format) const {
        // Fibonacci hashing: the multiply spreads the low address bits.
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(format) * 0x9E3779B97F4A7C15ull) >> 40) &
               mask_;
    }
    void remember(const char* format, FormatClass what);
    void insert(const FormatOp& op);
    bool grow();

    const ReadOnlySegments* segments_;
    std::unique_ptr<FormatOp[]> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
};

}  // namespace qm::json::output
