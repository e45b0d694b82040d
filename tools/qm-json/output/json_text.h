// JSON text for values that come from the file rather than the plug-in:
// event names, which may hold any byte but NUL, and raw payloads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm::json::output {

class TextBuffer;

// Appends s as a quoted JSON string. Quotes, backslashes and control bytes are
// escaped; bytes that are not well-formed UTF-8 each become U+FFFD, so the
// result is valid JSON whatever s holds.
void append_json_string(std::string& out, std::string_view s);

// True when s is well-formed UTF-8 without NUL bytes: text as it stands.
bool is_utf8_text(std::string_view s);

// s as well-formed UTF-8: each byte that is not becomes U+FFFD, as
// append_json_string writes it (what a JSON reader of that string gets).
std::string utf8_text(std::string_view s);

// Appends the bytes as lower-case hexadecimal digits, two per byte.
void append_hex(std::string& out, std::span<const uint8_t> bytes);
// The same into a text buffer, a piece at a time: a payload of any size
// costs no string twice its size.
void write_hex(TextBuffer& out, std::span<const uint8_t> bytes);

}  // namespace qm::json::output
