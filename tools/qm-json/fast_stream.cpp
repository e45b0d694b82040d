/*
 * Turns printf-style write calls into bytes in a TextBuffer, without vsnprintf for the common
 * formats. The callback write recovers the FastStream from self and hands the arguments to
 * write_one, which picks a direct routine or put_vsnprintf. Exceptions stop in write, which marks
 * the buffer as failed, and error reports that state as text. The buffer is held by reference and
 * must outlive the stream.
 */
#include "fast_stream.h"

#include <string.h>  // strchrnul

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace qm::json {

namespace {

// 24 bytes are enough for 64-bit values: the longest, 18446744073709551615 and
// -9223372036854775808, take 20 characters each.
template <typename T>
void put_integer(TextBuffer& out, T v) {
    char* p = out.reserve(24);
    const auto r = std::to_chars(p, p + 24, v);
    out.commit(static_cast<size_t>(r.ptr - p));
}

// "%g" is "%.6g": std::to_chars with general format and precision 6 is
// specified to produce exactly that, for finite values.
void put_double(TextBuffer& out, NonFinite mode, double v) {
    if (std::isfinite(v)) {
        char* p = out.reserve(32);
        // Six significant digits: 1234567 gives 1.23457e+06. Even -1.23457e-308 is only 13
        // characters long.
        const auto r = std::to_chars(p, p + 32, v, std::chars_format::general, 6);
        out.commit(static_cast<size_t>(r.ptr - p));
        return;
    }
    // signbit also tells the sign of a NaN, for which v < 0 is false either way.
    const bool negative = std::signbit(v);
    if (mode == NonFinite::json_string) {
        // A NaN's sign carries no meaning worth a second spelling.
        out.append(std::isnan(v) ? "\"NaN\"" : negative ? "\"-Infinity\"" : "\"Infinity\"");
    } else if (std::isnan(v)) {
        out.append(negative ? "-nan" : "nan");
    } else {
        out.append(negative ? "-inf" : "inf");
    }
}

void put_vsnprintf(TextBuffer& out, const char* format, va_list ap) {
    va_list again;
    // The first vsnprintf uses up ap, so the second pass for a long text needs a copy taken
    // beforehand.
    va_copy(again, ap);
    const size_t room = out.room();
    const int n = std::vsnprintf(out.reserve(room), room, format, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    const size_t len = static_cast<size_t>(n);
    // vsnprintf returns the full length without the NUL it also stores, so 10 characters need 11
    // bytes and len == room is already too long. A cut attempt is not committed; the text is
    // formatted again at its full size.
    if (len < room) {
        out.commit(len);
    } else {
        std::string text(len + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        out.append(text.data(), len);
    }
    va_end(again);
}

// One write: the six conversions and constant texts directly, anything else
// through vsnprintf. Returns with ap used up.
void write_one(TextBuffer& out, NonFinite non_finite, const char* format, va_list ap) {
    const char* f = format;
    if (f[0] == '%') {
        // Each case checks the whole format, terminating NUL included.
        switch (f[1]) {
            case 'u':
                if (f[2] == '\0') {
                    put_integer(out, va_arg(ap, unsigned int));
                    return;
                }
                break;
            case 'i':
                if (f[2] == '\0') {
                    put_integer(out, va_arg(ap, int));
                    return;
                }
                break;
            case 'l':
                if (f[2] == 'u' && f[3] == '\0') {
                    put_integer(out, va_arg(ap, unsigned long));
                    return;
                }
                if (f[2] == 'i' && f[3] == '\0') {
                    put_integer(out, va_arg(ap, long));
                    return;
                }
                break;
            case 'g':
                if (f[2] == '\0') {
                    put_double(out, non_finite, va_arg(ap, double));
                    return;
                }
                break;
            case 'h':
                if (f[2] == 'h' && f[3] == 'u' && f[4] == '\0') {
                    // printf converts the promoted int back to unsigned char.
                    put_integer(out, static_cast<unsigned char>(va_arg(ap, unsigned int)));
                    return;
                }
                break;
            default:
                break;
        }
    } else {
        // One pass finds both the end and any conversion.
        const char* stop = ::strchrnul(f, '%');
        // Constant text goes out as it is, but one holding "%%" must still pass through vsnprintf
        // to become a single percent sign.
        if (*stop == '\0') {
            out.append(f, static_cast<size_t>(stop - f));
            return;
        }
    }
    // Formats such as "%u," or "%5d" end up here. No case takes an argument before its whole
    // format has matched, so ap still stands at the first one.
    put_vsnprintf(out, format, ap);
}

}  // namespace

// stream_ stores this as its self pointer, so the object must stay at its address while the stream
// is in use.
FastStream::FastStream(TextBuffer& out, NonFinite non_finite)
    : out_(out), non_finite_(non_finite), stream_{this, &write, &error, &free_stream} {}

void FastStream::write(void* self, const char* format, ...) noexcept {
    auto& s = *static_cast<FastStream*>(self);
    va_list ap;
    va_start(ap, format);
    try {
        write_one(s.out_, s.non_finite_, format, ap);
    } catch (...) {
        s.out_.fail(ENOMEM);
    }
    // Placed after the catch, so the list is closed whether or not formatting threw.
    va_end(ap);
}

const char* FastStream::error(void* self) noexcept {
    const auto& s = *static_cast<FastStream*>(self);
    return s.out_.failed() ? std::strerror(s.out_.error_number()) : "";
}

void FastStream::free_stream(void*) noexcept {}

}  // namespace qm::json
