// A printf-conforming OutputStream_t for tests that keeps every write call:
// its format and the text the call produced. A rendering's text is the
// calls' texts joined.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "quillmark/export.h"
#include "quillmark/output_stream.h"

class RecordingStream {
  public:
    // The format is kept beside the text because two different formats can produce the same text,
    // and comparing calls tells them apart.
    struct Call {
        std::string format, text;
        bool operator==(const Call&) const = default;
    };

    RecordingStream() = default;
    // stream_ holds this object's address as its self pointer, so a copy's stream would still
    // write into the original.
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    const OutputStream_t* get() const { return &stream_; }
    const std::vector<Call>& calls() const { return calls_; }
    std::string text() const {
        std::string out;
        for (const Call& c : calls_) out += c.text;
        return out;
    }
    void clear() { calls_.clear(); }

    // The stream's write.
    static void write(void* self, const char* format, ...) QM_PRINTF_LIKE(2, 3) {
        va_list args;
        va_start(args, format);
        static_cast<RecordingStream*>(self)->record(format, args);
        va_end(args);
    }

    void record(const char* format, va_list args) QM_PRINTF_LIKE(2, 0) {
        // The measuring pass below uses up args, so the second pass needs its own copy, taken
        // beforehand.
        va_list again;
        va_copy(again, args);
        const int n = std::vsnprintf(nullptr, 0, format, args);
        // A negative result, meaning a formatting error, is recorded as an empty text.
        std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        // The extra byte is for the terminator, which lands on the string's own: "abc" has size 3
        // and is given 4.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        va_end(again);
        calls_.push_back({format, text});
    }

  private:
    static const char* error(void*) {
        ADD_FAILURE() << "the library called the stream's error";
        return nullptr;
    }
    static void free(void*) { ADD_FAILURE() << "the library called the stream's free"; }

    OutputStream_t stream_{this, &RecordingStream::write, &RecordingStream::error, &RecordingStream::free};
    std::vector<Call> calls_;
};

// Lets GoogleTest print a failed comparison with both strings quoted and escaped.
inline std::ostream& operator<<(std::ostream& os, const RecordingStream::Call& c) {
    return os << '{' << testing::PrintToString(c.format) << ", " << testing::PrintToString(c.text) << '}';
}
