// The OutputStream_t behind every to_json call. It knows the renderers'
// literal pieces and their six conversions ("%u", "%i", "%lu", "%li", "%g",
// "%hhu") and formats those itself, giving the same bytes as vsnprintf; any
// other format goes to vsnprintf itself.
//
// A format that lies in a loaded plug-in's read-only segments is recognised by
// its address after its first use, so such format strings must stay unchanged
// while the library is loaded (they do: they are the plug-in's constants).
// Formats anywhere else are read anew on every call.
#pragma once

#include <cstdarg>

#include "qm-json/output/format_cache.h"
#include "qm-json/output/readonly_segments.h"
#include "qm-json/output/text_buffer.h"
#include "qm-json/output/value_text.h"
#include "quillmark/output_stream.h"

namespace qm::json::output {

class FastStream {
  public:
    // Formats inside segments are remembered by address; null remembers none.
    explicit FastStream(TextBuffer& out, NonFinite non_finite = NonFinite::json_string,
                        const ReadOnlySegments* segments = &ReadOnlySegments::of_plugins());
    FastStream(const FastStream&) = delete;
    FastStream& operator=(const FastStream&) = delete;

    const OutputStream_t* stream() const { return &stream_; }
    TextBuffer& buffer() { return out_; }

    // One call as the stream's write makes it, for a stream that passes
    // some of its calls on.
    void write_v(const char* format, va_list ap) noexcept;

    // Formats remembered by address so far.
    size_t cached_formats() const { return cache_.size(); }

  private:
    // The library calls these through C frames: nothing may escape them. A
    // text that cannot be produced (no memory) fails the buffer instead.
    static void write(void* self, const char* format, ...) noexcept QM_PRINTF_LIKE(2, 3);
    // Everything but a short literal: op is what the cache knows, or null.
    void write_one(const FormatOp* op, const char* format, va_list ap);
    static const char* error(void* self) noexcept;
    static void free_stream(void* self) noexcept;

    TextBuffer& out_;
    NonFinite non_finite_;
    FormatCache cache_;
    OutputStream_t stream_;
};

}  // namespace qm::json::output
