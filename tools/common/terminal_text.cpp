/*
 * Rewrites a string for display on a terminal in one pass from left to right, turning control
 * bytes and malformed UTF-8 into visible hex escapes. terminal_safe decides on ASCII bytes itself
 * and asks utf8_length about bytes from 0x80 up, where a length of 0 means that only the current
 * byte is escaped. A backslash in the input is copied as it is, so the result cannot be reliably
 * turned back into the input.
 */
#include "common/terminal_text.h"

#include <cstdint>

namespace qm::tools {

namespace {

void escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\\';
    out += 'x';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

// The length of the well-formed UTF-8 sequence at text[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0.
size_t utf8_length(std::string_view text, size_t i, uint32_t* code_point) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t cp;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, so they are left out here and the
    // overlong test below needs only lengths 3 and 4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    // i is below text.size(), so the subtraction cannot wrap.
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    *code_point = cp;
    return length;
}

}  // namespace

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) {
                escape(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t length = utf8_length(text, i, &cp);
        if (length == 0) {
            escape(out, c);  // resynchronise at the next byte
            ++i;
            continue;
        }
        for (size_t k = 0; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            // U+0085 arrives as the bytes C2 85 and leaves as the text \xc2\x85.
            if (cp >= 0x80 && cp <= 0x9F) {
                escape(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
        }
        i += length;
    }
    return out;
}

}  // namespace qm::tools
