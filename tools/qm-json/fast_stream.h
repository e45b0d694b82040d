// The OutputStream_t behind every to_json call. It knows the renderers'
// literal pieces and their six conversions ("%u", "%i", "%lu", "%li", "%g",
// "%hhu") and formats those with std::to_chars, giving the same bytes as
// vsnprintf; any other format goes to vsnprintf itself.
#pragma once

#include "quillmark/output_stream.h"
#include "text_buffer.h"

namespace qm::json {

// How "%g" writes NaN and infinities. printf's own text (nan, -inf) is not
// JSON, so the converter writes them as the strings "NaN", "Infinity" and
// "-Infinity".
enum class NonFinite { printf_text, json_string };

class FastStream {
  public:
    explicit FastStream(TextBuffer& out, NonFinite non_finite = NonFinite::json_string);
    FastStream(const FastStream&) = delete;
    FastStream& operator=(const FastStream&) = delete;

    const OutputStream_t* stream() const { return &stream_; }

  private:
    // The library calls these through C frames: nothing may escape them. A
    // text that cannot be produced (no memory) fails the buffer instead.
    static void write(void* self, const char* format, ...) noexcept QM_PRINTF_LIKE(2, 3);
    static const char* error(void* self) noexcept;
    static void free_stream(void* self) noexcept;

    TextBuffer& out_;
    NonFinite non_finite_;
    OutputStream_t stream_;
};

}  // namespace qm::json
