// The plain output stream: every call handed to vsnprintf, straight into the
// text buffer. The baseline the converter's fast stream is measured against.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "qm-json/output/text_buffer.h"
#include "quillmark/output_stream.h"

namespace qm::bench {

class PrintfStream {
  public:
    explicit PrintfStream(json::output::TextBuffer& out)
        : out_(out), stream_{this, &write, &error, &free_stream} {}
    const OutputStream_t* stream() const { return &stream_; }

  private:
    static void write(void* self, const char* format, ...) {
        auto& s = *static_cast<PrintfStream*>(self);
        va_list ap;
        va_start(ap, format);
        va_list again;
        va_copy(again, ap);
        char* p = s.out_.reserve(kRoom);
        const int n = std::vsnprintf(p, kRoom, format, ap);
        if (n > 0 && static_cast<size_t>(n) < kRoom) {
            s.out_.commit(static_cast<size_t>(n));
        } else if (n > 0) {
            std::string text(static_cast<size_t>(n) + 1, '\0');
            std::vsnprintf(text.data(), text.size(), format, again);
            s.out_.append(text.data(), static_cast<size_t>(n));
        }
        va_end(again);
        va_end(ap);
    }
    static const char* error(void*) { return ""; }
    static void free_stream(void*) {}

    // Enough for any of the renderers' pieces; longer texts are formatted twice.
    static constexpr size_t kRoom = 256;

    json::output::TextBuffer& out_;
    OutputStream_t stream_;
};

}  // namespace qm::bench
