// Event names and payloads as JSON text: valid JSON whatever the bytes.
#include "qm-json/output/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace qm::json::output {
namespace {

// Checks the text that append_json_string and append_hex add to a string. Strings go through
// as_json, which starts from an empty string, and the result is compared with the exact text
// expected, with what nlohmann::json reads back, or with both. Valid UTF-8 has to come through
// unchanged, and malformed UTF-8 has to turn into replacement characters, so a parser accepts the
// output either way.
std::string as_json(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

struct EscapeCase {
    std::string input;
    // Left empty in the malformed UTF-8 cases, where the expected text is built from parsed
    // instead.
    std::string json;    // the exact text written
    std::string parsed;  // what a JSON parser reads back
};

TEST(JsonTextTest, EscapesWhatJsonRequiresAndKeepsValidUtf8) {
    const EscapeCase cases[] = {
        {"/castrelay/audio_flush", "\"/castrelay/audio_flush\"", "/castrelay/audio_flush"},
        {"", "\"\"", ""},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "say \"hi\""},
        {"back\\slash", "\"back\\\\slash\"", "back\\slash"},
        {"a\nb\tc\rd\be\ff", "\"a\\nb\\tc\\rd\\be\\ff\"", "a\nb\tc\rd\be\ff"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\"", std::string("\x01\x1f\x7f", 3)},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\"",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"/", "\"/\"", "/"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(as_json(c.input), c.json);
        // Reading the text back guards against an expected literal that is itself wrong: both the
        // escapes and the raw 0x7f must decode to the input.
        EXPECT_EQ(nlohmann::json::parse(as_json(c.input)).get<std::string>(), c.parsed);
    }
}

TEST(JsonTextTest, MalformedUtf8BecomesReplacementCharacters) {
    // U+FFFD in UTF-8. The cases expect one for each rejected byte, not one per sequence: the two
    // bytes E2 82 after "ok" give two.
    const std::string fffd = "\xEF\xBF\xBD";
    const EscapeCase cases[] = {
        {"\xFF", "", fffd},                                   // never valid
        {"\x80", "", fffd},                                   // lone continuation
        {"\xC3", "", fffd},                                   // cut short at the end
        {"\xC3(", "", fffd + "("},                            // cut short before ASCII
        {"\xC0\xAF", "", fffd + fffd},                        // overlong '/'
        {"\xE0\x80\xAF", "", fffd + fffd + fffd},             // overlong, three bytes
        {"\xED\xA0\x80", "", fffd + fffd + fffd},             // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "", fffd + fffd + fffd + fffd},  // past U+10FFFF
        {"\xF5\x80", "", fffd + fffd},
        {"ok\xE2\x82", "", "ok" + fffd + fffd},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        const std::string text = as_json(c.input);
        // Quotes are all that is added, since no parsed value here holds a character that needs an
        // escape.
        EXPECT_EQ(text, "\"" + c.parsed + "\"");
        EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), c.parsed);
    }
}

TEST(JsonTextTest, EveryByteValueGivesValidJson) {
    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Doubling the run also puts 0xFF directly before 0x01, a pair the ascending bytes alone do
    // not contain.
    const std::string text = as_json(all + all);
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
}

TEST(JsonTextTest, HexHasTwoLowerCaseDigitsPerByte) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x7e};
    // The leading x shows that the digits are appended and what the string already held is kept.
    std::string out = "x";
    append_hex(out, bytes);
    EXPECT_EQ(out, "x000fa0ff7e");
    out.clear();
    append_hex(out, {});
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace qm::json::output
