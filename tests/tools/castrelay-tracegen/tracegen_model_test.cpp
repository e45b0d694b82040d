// The parts the synthetic devices are made of: the portable distributions,
// the spacing of outages and idle periods, the queue that writes in time
// order, the faults put into bytes, and the JSON Lines reader's line limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "castrelay-tracegen/damage.h"
#include "castrelay-tracegen/device_model.h"
#include "castrelay-tracegen/distributions.h"
#include "castrelay-tracegen/jsonl_input.h"
#include "castrelay-tracegen/occurrence_queue.h"
#include "castrelay-tracegen/trace_builder.h"
#include "tool_runner.h"
#include "trace_file/trace_format.h"
#include "trace_file/trace_writer.h"

namespace castrelay::tracegen {
namespace {

TEST(Distributions, LogarithmAndExponentialAgreeWithTheLibrary) {
    // Multiplying by 7.3 takes about 700 steps across 600 powers of ten. The tolerance is absolute
    // while the logarithm is below 1 in size, where a relative one would shrink to nothing near x
    // = 1, and relative beyond that.
    for (double x = 1e-300; x < 1e300; x *= 7.3) {
        EXPECT_NEAR(portable_ln(x), std::log(x), 4e-16 * std::max(1.0, std::fabs(std::log(x)))) << x;
    }
    // The bounds stay inside what a double can hold: e to the 700 is finite, but from about 710 on
    // it overflows. The quotient makes the check relative, since the results span some 600 powers
    // of ten.
    for (double x = -700; x < 700; x += 3.7) {
        EXPECT_NEAR(portable_exp(x) / std::exp(x), 1.0, 1e-14) << x;
    }
}

// The same on every machine: these are the values this seed must give.
TEST(Distributions, ASeedGivesTheseNumbersEverywhere) {
    // The draws below share this generator, so their order is part of the expected values: a draw
    // added or moved changes those after it. The hexadecimal literals state each double exactly,
    // which lets the test compare without a tolerance.
    Rng rng(42);
    EXPECT_EQ(draw_normal(rng), 0x1.f8c80e851c08cp-2);
    EXPECT_EQ(draw_lognormal(rng, 1e6, 0.5), 0x1.01540ec76e01cp+19);
    EXPECT_EQ(draw_pareto(rng, 2e6, 1.5), 0x1.f51122bf1dddcp+20);
    EXPECT_EQ(draw_exponential(rng, 3e5), 0x1.28e099f412984p+19);
    EXPECT_EQ(latency::video_decode.draw(rng), 2025129u);
}

TEST(Distributions, LatenciesStayWithinTheirCapWithoutPilingUpOnIt) {
    Rng rng(7);
    const Latency heavy{1'000'000, 1.0, 0.2, 2, 1.1, 5};
    // Clamping long draws to the cap would leave many of the 20,000 at exactly 5,000,000. At most
    // one may be there, yet one must pass 4,750,000, which shows that the tail still reaches close
    // to the cap.
    uint64_t highest = 0, at_cap = 0;
    for (int i = 0; i < 20000; ++i) {
        const uint64_t ns = heavy.draw(rng);
        ASSERT_GE(ns, 1u);
        ASSERT_LE(ns, 5'000'000u);
        highest = std::max(highest, ns);
        at_cap += ns == 5'000'000 ? 1 : 0;
    }
    EXPECT_GT(highest, 4'750'000u);
    EXPECT_LE(at_cap, 1u);
}

TEST(SpacedWindows, ComeAboutAtTheirRateInsideTheSpan) {
    struct Case {
        double per_minute;
        uint64_t median_ns;
        uint64_t span_ns;
        size_t least, most;
    };
    // The rate gives way when windows are long: 6 a minute over 7,200 seconds would be 720
    // windows, but at a median of 1,200 seconds about 6 fill the span. With short windows the rate
    // decides, as in 6 a minute over 120 seconds, which makes 12.
    const Case cases[] = {
        {60, 0, 60 * kSecond, 55, 62},              // points, a second apart
        {6, 2 * kSecond, 120 * kSecond, 10, 12},    // ten-second gaps after two-second windows
        {6, 1200 * kSecond, 7200 * kSecond, 5, 6},  // long idle periods
        {0, kSecond, 60 * kSecond, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.per_minute);
        const Windows w = spaced_windows(Rng(3), c.per_minute, c.median_ns, 0, c.span_ns);
        EXPECT_GE(w.all().size(), c.least);
        EXPECT_LE(w.all().size(), c.most);
        // Carries the end of the previous window, so each one must begin at or after it: the
        // windows are sorted and do not overlap, though they may touch.
        uint64_t end = 0;
        for (const Window& x : w.all()) {
            EXPECT_GE(x.begin, end);
            EXPECT_LE(x.end, c.span_ns);
            // The lookup must return the address of the element in the list itself, not of a copy.
            // A window of no length contains no moment, not even its own beginning, so there the
            // answer is null.
            EXPECT_EQ(w.at(x.begin), x.end > x.begin ? &x : nullptr);
            end = x.end;
        }
    }
}

TEST(OccurrenceQueue, WritesInTimeOrderAndRefusesToGoBack) {
    qm::trace::TraceWriter writer;
    TraceBuilder builder(writer);
    // The 3 limits how many occurrences are written. Times 10 and 10 go out before 20; then 19 is
    // refused, while 20 itself is still allowed because the earlier limit was exclusive. Writing
    // the rest emits 20 and reaches the limit, which leaves 30 out.
    OccurrenceQueue out(&builder, 3);
    out.at<Event::network_session_destroyed>(30, {.session_id = 3});
    out.at<Event::network_session_destroyed>(10, {.session_id = 1});
    out.at<Event::network_session_destroyed>(10, {.session_id = 2});  // after the first at 10
    out.write_before(20);
    EXPECT_EQ(out.written(), 2u);
    EXPECT_THROW(out.at<Event::network_session_destroyed>(19, {.session_id = 4}), std::logic_error);
    out.at<Event::network_session_destroyed>(20, {.session_id = 5});
    out.write_all();
    EXPECT_EQ(out.written(), 3u);  // the limit
    EXPECT_EQ(out.longest_gap_ns(), 10u);
    const std::vector<uint8_t>& b = writer.bytes();
    // Records: the id, then events of 17 + 4 bytes; their session ids in order.
    std::vector<uint8_t> sessions;
    // Counts back from the end, so the header and the id record need not be measured. Each step is
    // one whole event of 21 bytes, and offset 17 is the first byte of its payload.
    for (size_t at = b.size() - 3 * 21; at < b.size(); at += 21) sessions.push_back(b[at + 17]);
    EXPECT_EQ(sessions, (std::vector<uint8_t>{1, 2, 5}));
}

// A header and two events of ids 0 and 1 with payloads of 3 and 2 bytes.
std::vector<uint8_t> two_events() {
    // Each event has 17 bytes before its payload, so the records start at 8 and 28 and the trace
    // ends at 47. The damage cases below are worked out from these boundaries.
    qm::trace::TraceWriter writer;
    writer.write_header();
    const uint8_t three[] = {1, 2, 3}, two[] = {4, 5};
    writer.write_event(0, 1, three);
    writer.write_event(1, 2, two);
    return writer.bytes();  // 8 + 20 + 19 = 47 bytes
}

TEST(DamageBytes, CutsInsideARecordAndGarblesFromABoundary) {
    struct Case {
        DamageKind kind;
        std::optional<uint64_t> offset;
        size_t size;
        size_t garbage_from;  // garbage-tail: where its first byte is
    };
    // Garbage starts at the first boundary at or after the offset: 10 lies in the record from 8 to
    // 28, so it begins at 28 and overwrites up to the old end. Offset 46 moves to 47, where
    // nothing is left to overwrite, and 16 bytes are appended, giving 63.
    const Case cases[] = {
        {DamageKind::truncate, 30, 30, 0},
        {DamageKind::truncate, 28, 29, 0},  // between the records: one byte more
        {DamageKind::truncate, 8, 9, 0},    // at the header's end
        {DamageKind::truncate, 3, 3, 0},    // in the header
        {DamageKind::truncate, 0, 0, 0},
        {DamageKind::truncate, {}, 23, 0},  // the middle
        {DamageKind::garbage_tail, 10, 47, 28},
        {DamageKind::garbage_tail, 28, 47, 28},
        {DamageKind::garbage_tail, 3, 47, 8},
        {DamageKind::garbage_tail, 46, 63, 47},  // in the last record: garbage after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " at " << c.offset.value_or(999));
        std::vector<uint8_t> bytes = two_events();
        const std::vector<uint8_t> before = bytes;
        std::string error;
        ASSERT_TRUE(damage_bytes(bytes, c.kind, c.offset, 1, &error)) << error;
        EXPECT_EQ(bytes.size(), c.size);
        // Everything before the damage must equal the original, up to the cut or up to the first
        // garbage byte.
        const size_t kept = c.kind == DamageKind::truncate ? c.size : c.garbage_from;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(kept), before.begin()));
        if (c.kind == DamageKind::garbage_tail) {
            EXPECT_GT(bytes[c.garbage_from], qm::trace::kKindEvent);  // no record kind
        }
    }
    std::vector<uint8_t> bytes = two_events();
    std::string error;
    // Offsets count from 0, so 46 is the last one inside 47 bytes and the size itself is refused.
    EXPECT_FALSE(damage_bytes(bytes, DamageKind::truncate, 47, 1, &error));
    EXPECT_EQ(error, "--damage-offset 47 is not inside the trace, which has 47 bytes");
}

TEST(ReadJsonl, StopsAtTheFirstLineOverTheLimit) {
    const std::string dir = qm::test::scratch_dir(), path = dir + "/in.jsonl";
    struct Case {
        std::string text;
        JsonlRead result;
        std::string error;
    };
    // The line break does not count towards the limit of 10, and a last line without one is still
    // measured. The 100,000 empty lines check that the line number stays right far into the input.
    const Case cases[] = {
        {"12345\n1234567890\n", JsonlRead::ok, ""},
        {"12345\n1234567890", JsonlRead::ok, ""},
        {"12345\n12345678901\n1\n", JsonlRead::line_too_long,
         "line 2 is longer than 10 bytes, the most a line may hold"},
        {"12345678901", JsonlRead::line_too_long, "line 1 is longer than 10 bytes, the most a line may hold"},
        {std::string(100000, '\n') + "12345678901", JsonlRead::line_too_long,
         "line 100001 is longer than 10 bytes, the most a line may hold"},
    };
    for (const Case& c : cases) {
        // Shortened because one case holds over 100,000 characters, which would swamp a failure
        // message.
        SCOPED_TRACE(c.text.substr(0, 20));
        qm::test::write_file(path, c.text);
        std::string text, error;
        EXPECT_EQ(read_jsonl(path, 10, &text, &error), c.result);
        EXPECT_EQ(error, c.error);
        if (c.result == JsonlRead::ok) {
            EXPECT_EQ(text, c.text);
        }
    }
}

}  // namespace
}  // namespace castrelay::tracegen
