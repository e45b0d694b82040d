/*
 * Turns arbitrary bytes into JSON string literals, well-formed UTF-8 or lower-case hex. The text
 * functions walk the input by utf8_sequence, stepping over a whole sequence or, when it returns 0,
 * treating one byte as bad. Input is taken by length, so a NUL does not end it.
 */
#include "qm-json/output/json_text.h"

#include <algorithm>

#include "qm-json/output/text_buffer.h"

namespace qm::json::output {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and code points past U+10FFFF included).
size_t utf8_sequence(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    const size_t left = s.size() - i;
    // The bound is tested before the byte is read, so a sequence cut off by the end of s yields 0.
    const auto cont = [&](size_t k) { return k < left && (byte(i + k) & 0xC0) == 0x80; };
    // C0 and C1 could only begin overlong forms, so leads start at C2; a stray continuation byte
    // falls through to the final return 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const unsigned char b1 = byte(i + 1);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
        if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const unsigned char b1 = byte(i + 1);
        if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
        if (b0 == 0xF4 && b1 > 0x8F) return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

// NUL is valid UTF-8 but is refused here; empty input is accepted.
bool is_utf8_text(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Each bad byte gets its own U+FFFD: E2 82 41 becomes two of them and then "A", since 82 is tried
// again as a lead byte. The result can therefore outgrow the reserved size, three bytes for one.
std::string utf8_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out.push_back(s[i++]);
            continue;
        }
        const size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Appends after whatever out holds, quotes included. Ill-formed bytes are replaced as in
// utf8_text, so the literal is valid UTF-8 for any input.
void append_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const size_t n = utf8_sequence(s, i);
            if (n == 0) {
                out.append("\xEF\xBF\xBD");
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

void append_hex(std::string& out, std::span<const uint8_t> bytes) {
    // Existing text is kept; the digits go into the space resized behind it.
    const size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char* p = out.data() + at;
    for (const uint8_t b : bytes) {
        *p++ = kHex[b >> 4];
        *p++ = kHex[b & 0xF];
    }
}

void write_hex(TextBuffer& out, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // Two digits per byte, so half of kCapacity input bytes is the most one reserve call is
        // asked to hold; longer input takes several rounds.
        const size_t n = std::min(bytes.size(), TextBuffer::kCapacity / 2);
        char* p = out.reserve(2 * n);
        for (const uint8_t b : bytes.first(n)) {
            *p++ = kHex[b >> 4];
            *p++ = kHex[b & 0xF];
        }
        out.commit(2 * n);
        bytes = bytes.subspan(n);
    }
}

}  // namespace qm::json::output
