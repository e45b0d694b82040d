#include "qm-json/output/fast_stream.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "qm-json/output/value_text.h"

namespace qm::json::output {

namespace {

void put_vsnprintf(TextBuffer& out, const char* format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const size_t room = out.room();
    const int n = std::vsnprintf(out.reserve(room), room, format, ap);
    if (n >= 0) {
        const size_t len = static_cast<size_t>(n);
        if (len < room) {
            out.commit(len);
        } else {
            std::string text(len + 1, '\0');
            std::vsnprintf(text.data(), text.size(), format, again);
            out.append(text.data(), len);
        }
    }
    va_end(again);
}

}  // namespace

FastStream::FastStream(TextBuffer& out, NonFinite non_finite, const ReadOnlySegments* segments)
    : out_(out), non_finite_(non_finite), cache_(segments), stream_{this, &write, &error, &free_stream} {}

// Inlined into write: one call per piece, as before the split.
[[gnu::always_inline]] inline void FastStream::write_one(const FormatOp* op, const char* format, va_list ap) {
    FastStream& s = *this;
    const FormatClass what = op != nullptr ? op->what : s.cache_.learn(format);
    switch (what.kind) {
        case FormatKind::literal:
            s.out_.append(format, what.length);
            break;
        case FormatKind::u:
            put_unsigned(s.out_, va_arg(ap, unsigned int));
            break;
        case FormatKind::i:
            put_signed(s.out_, va_arg(ap, int));
            break;
        case FormatKind::lu:
            put_unsigned(s.out_, va_arg(ap, unsigned long));
            break;
        case FormatKind::li:
            put_signed(s.out_, va_arg(ap, long));
            break;
        case FormatKind::g:
            put_double(s.out_, s.non_finite_, va_arg(ap, double));
            break;
        case FormatKind::hhu:
            // printf converts the promoted int back to unsigned char.
            put_unsigned(s.out_, static_cast<unsigned char>(va_arg(ap, unsigned int)));
            break;
        case FormatKind::other:
            put_vsnprintf(s.out_, format, ap);
            break;
    }
}

// Called from the library's C frames: nothing may escape it. What cannot be
// written for lack of memory fails the buffer, as a failed write would.
void FastStream::write(void* self, const char* format, ...) noexcept {
    auto& s = *static_cast<FastStream*>(self);
    const FormatOp* op = s.cache_.find(format);
    if (op != nullptr && op->inline_text) {
        // Most calls: a short literal piece, copied from its slot; the zero
        // padding makes a fixed-size copy safe.
        try {
            char* p = s.out_.reserve(FormatOp::kInlineText);
            std::memcpy(p, op->text, FormatOp::kInlineText);
            s.out_.commit(op->what.length);
        } catch (...) {
            s.out_.fail(ENOMEM);
        }
        return;
    }
    va_list ap;
    va_start(ap, format);
    try {
        s.write_one(op, format, ap);
    } catch (...) {
        s.out_.fail(ENOMEM);
    }
    va_end(ap);
}

void FastStream::write_v(const char* format, va_list ap) noexcept {
    try {
        write_one(cache_.find(format), format, ap);
    } catch (...) {
        out_.fail(ENOMEM);
    }
}

const char* FastStream::error(void* self) noexcept {
    const auto& s = *static_cast<FastStream*>(self);
    return s.out_.failed() ? std::strerror(s.out_.error_number()) : "";
}

void FastStream::free_stream(void*) noexcept {}

}  // namespace qm::json::output
