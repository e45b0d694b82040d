// Quoting integers that a double cannot hold: only integers beyond +-2^53,
// only outside strings, and the text left alone otherwise.
#include "qm-json/formats/chrome/wide_integers.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::json::formats::chrome {
namespace {

struct Case {
    const char* json;
    const char* expected;  // nullptr: json itself, not a copy
};

const Case kCases[] = {
    {R"({"a": 9007199254740991, "b": -9007199254740992, "c": 9007199254740992})", nullptr},
    {R"({"a": 9007199254740993})", R"({"a": "9007199254740993"})"},
    {R"({"a": -9007199254740993})", R"({"a": "-9007199254740993"})"},
    {R"({"a": 9007199254740999})", R"({"a": "9007199254740999"})"},
    {R"({"a": 18446744073709551615, "b": 1, "c": -9223372036854775808})",
     R"({"a": "18446744073709551615", "b": 1, "c": "-9223372036854775808"})"},
    // Several in a row, in arrays and nested records, at the text's ends.
    {R"([12345678901234567890,99999999999999999])", R"(["12345678901234567890","99999999999999999"])"},
    {R"({"p": {"id": 10000000000000000}, "q": [1, 10000000000000000]})",
     R"({"p": {"id": "10000000000000000"}, "q": [1, "10000000000000000"]})"},
    {"12345678901234567890", R"("12345678901234567890")"},
    // Reals stay numbers, however many digits.
    {R"({"r": 12345678901234567890.5, "s": 1e300, "t": -123456789012345678E2})", nullptr},
    // Digits inside strings, escaped quotes included, are text.
    {R"({"raw": "12345678901234567890", "e": "say \"12345678901234567890\" \\", "k": 1})", nullptr},
    {R"({"12345678901234567890": "x\\", "v": 12345678901234567890})",
     R"({"12345678901234567890": "x\\", "v": "12345678901234567890"})"},
    {"", nullptr},
};

TEST(WideIntegersTest, QuotesOnlyIntegersOutsideTheExactRange) {
    std::string scratch = "left over";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.json);
        const std::string_view json = c.json;
        const std::string_view out = quote_wide_integers(json, scratch);
        if (c.expected == nullptr) {
            EXPECT_EQ(out.data(), json.data());
            EXPECT_EQ(out.size(), json.size());
        } else {
            EXPECT_EQ(out, c.expected);
        }
    }
}

TEST(WideIntegersTest, FindsAWideIntegerWhereverItStarts) {
    // Only some positions are looked at first: every offset must still be
    // found, for the shortest wide integer and for a longer one.
    std::string scratch;
    for (const std::string number : {"9007199254740993", "18446744073709551615"}) {
        for (size_t pad = 0; pad <= 2 * number.size(); ++pad) {
            // Appended piece by piece: GCC 12 at -O2 mistakes the sums of
            // temporaries for overlapping copies (-Wrestrict).
            std::string json = "[";
            json.append(pad, ' ').append(number).append(", 7]");
            std::string quoted = "[";
            quoted.append(pad, ' ').append(1, '"').append(number).append("\", 7]");
            SCOPED_TRACE(json);
            EXPECT_EQ(quote_wide_integers(json, scratch), quoted);
        }
    }
}

}  // namespace
}  // namespace qm::json::formats::chrome
