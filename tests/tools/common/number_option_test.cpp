// The strict number, decimal and duration options both tools share.
#include "common/number_option.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qm::tools {
namespace {

// Text that does not fit the form as a whole gives an empty optional, not the value of its valid
// beginning: 1e2 is neither 1 nor 100. A point needs digits on both sides, and a leading zero may
// stand only directly before the point or alone.
TEST(ParseDecimal, TakesDigitsAndOnePointOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"0", 0.0},    {"0.05", 0.05}, {"12", 12.0},  {"12.5", 12.5}, {"0.5", 0.5}, {"05", {}},
        {"00.5", {}},  {".5", {}},     {"5.", {}},    {"1e2", {}},    {"-0.1", {}}, {"+1", {}},
        {"0x1p3", {}}, {"inf", {}},    {"nan", {}},   {"1,5", {}},    {" 1", {}},   {"1 ", {}},
        {"", {}},      {"1.2.3", {}},  {"600.1", {}},  // out of range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_decimal(c.text, 0, 600), c.value);
    }
}

// The maximum is 24h in nanoseconds and is itself allowed. 1.5h is 5'400 s, hence
// 5'400'000'000'000 ns. 24.000000001h lies 3.6 ns above the maximum, so even the last decimal
// place counts in the range check. The case of twenty nines does not fit in 64 bits and must be
// refused rather than wrap into the range.
TEST(ParseDuration, IsExactInNanosecondsWithAUnit) {
    struct Case {
        const char* text;
        std::optional<uint64_t> ns;
    };
    const Case cases[] = {
        {"90s", 90'000'000'000},
        {"1.5h", 5'400'000'000'000},
        {"2min", 120'000'000'000},
        {"250ms", 250'000'000},
        {"0.000000001s", 1},
        {"1.9ns", 1},  // below a nanosecond is dropped
        {"7us", 7'000},
        {"0s", 0},
        {"24h", 86'400'000'000'000},
        {"24.000000001h", {}},  // over the maximum
        {"90", {}},             // no unit
        {"90 s", {}},
        {"90S", {}},
        {"1e3s", {}},
        {"-1s", {}},
        {".5s", {}},
        {"05s", {}},
        {"s", {}},
        {"99999999999999999999h", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_duration_ns(c.text, 0, 86'400'000'000'000), c.ns);
    }
}

// 1'500'000'000 ns is not a whole number of seconds, so it stays 1500ms, and 90 s is not a whole
// number of minutes. Every unit divides zero, which is written as 0s.
TEST(FormatDuration, TakesTheLargestUnitThatDividesIt) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {1'000'000, "1ms"},
        {1'500'000'000, "1500ms"},
        {90'000'000'000, "90s"},
        {120'000'000'000, "2min"},
        {86'400'000'000'000, "24h"},
    };
    for (const auto& [ns, text] : cases) {
        EXPECT_EQ(format_duration(ns), text);
        // The text reads back as the same number, so a limit quoted in a message can be typed as
        // an option.
        EXPECT_EQ(parse_duration_ns(text, 0, UINT64_MAX), ns);
    }
}

// What a command line makes of a value: CLI11 converts after the validator,
// so a validator that let "010" through would give octal 8.
struct Parsed {
    bool ok;
    // Meaningful only when ok is true; parse_option sets 0 on failure.
    uint64_t value;
    std::string error;
};

Parsed parse_option(const std::string& text) {
    CLI::App app;
    uint64_t value = 0;
    app.add_option("--n", value)->check(UnsignedIn(0, 1000));
    std::vector<std::string> args = {"prog", "--n", text};
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must be complete by now: growing it
    // later could move them.
    for (std::string& a : args) argv.push_back(a.data());
    // CLI11 reports a refused value by throwing; catching it here lets the cases compare the
    // message.
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return {false, 0, e.what()};
    }
    return {true, value, ""};
}

TEST(UnsignedIn, RefusesLeadingZerosThatWouldReadAsOctal) {
    struct Case {
        std::string text;
        Parsed parsed;
    };
    // The range is judged before the leading zeros: 01001 is over 1000 and gets the range message,
    // while 010 is within the range and gets the one about zeros. A single 0 is valid, 00 is not.
    const Case cases[] = {
        {"10", {true, 10, ""}},
        {"0", {true, 0, ""}},
        {"010", {false, 0, "--n: must be a decimal number from 0 to 1000 without leading zeros, not '010'"}},
        {"0009",
         {false, 0, "--n: must be a decimal number from 0 to 1000 without leading zeros, not '0009'"}},
        {"00", {false, 0, "--n: must be a decimal number from 0 to 1000 without leading zeros, not '00'"}},
        {"0x10", {false, 0, "--n: must be a whole number from 0 to 1000, not '0x10'"}},
        {"01001", {false, 0, "--n: must be a whole number from 0 to 1000, not '01001'"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed p = parse_option(c.text);
        EXPECT_EQ(p.ok, c.parsed.ok);
        EXPECT_EQ(p.value, c.parsed.value);
        EXPECT_EQ(p.error, c.parsed.error);
    }
}

TEST(DecimalAndDurationIn, NameTheirRangeInTheMessage) {
    // A CLI11 validator returns an empty string for accepted text and the message otherwise.
    const auto message = [](const CLI::Validator& v, std::string text) { return v(text); };
    EXPECT_EQ(message(DecimalIn(0, 0.5), "0.25"), "");
    EXPECT_EQ(message(DecimalIn(0, 0.5), "0.75"),
              "must be a decimal number from 0 to 0.5 (digits and a point, no leading zero), not '0.75'");
    // The limits are given in nanoseconds, but the message shows them in their largest exact unit,
    // 1ms and 24h.
    EXPECT_EQ(message(DurationIn(1'000'000, 86'400'000'000'000), "90s"), "");
    EXPECT_EQ(
        message(DurationIn(1'000'000, 86'400'000'000'000), "90"),
        "must be a duration from 1ms to 24h, a decimal number and a unit (ns, us, ms, s, min, h), not '90'");
}

}  // namespace
}  // namespace qm::tools
