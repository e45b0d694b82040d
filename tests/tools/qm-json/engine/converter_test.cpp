// The converter in-process, with the castrelay plug-in loaded from the build
// tree: framing, objects without data, filters and the statistics table.
#include "qm-json/engine/converter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "qm-json/formats/text_conversion.h"
#include "trace_bytes.h"
#include "trace_file/byte_input.h"

namespace qm::json::engine {
namespace {

using test::TraceBytes;

// Builds the payload bytes of a float from its bit pattern, lowest byte first, so 0x7FC00000
// becomes 00 00 C0 7F. Taking bits instead of a float lets the trace pin the exact NaN and the
// sign of zero.
std::string f32_bytes(uint32_t bits) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(bits >> (8 * i)));
    return s;
}

// The explicit length is needed: built from the literal alone, the string would stop at the first
// zero byte and hold one byte instead of four.
const std::string kSessionOne("\x01\x00\x00\x00", 4);

// One of each kind of occurrence that the converter must not lose.
TraceBytes mixed_trace() {
    // Nine events. Four of them end up without data: the one at 200 (id 9 is not announced), 300
    // (no descriptor), 400 (three bytes where the session id takes four) and 1900 (no descriptor,
    // empty payload). The counts and timestamps in the tests below depend on this list, so a
    // change here has to be carried through to them.
    TraceBytes t;
    t.header().id(0, test::kDestroyed);
    t.event(0, 100, std::string_view("\x07\x00\x00\x00", 4));
    t.event(9, 200, "ab");
    t.id(1, "/castrelay/no_such_event").event(1, 300, "\x01");
    t.event(0, 400, std::string_view("\x07\x00\x00", 3));
    t.id(2, "/castrelay/audio_volume_changed");
    t.event(2, 500, kSessionOne + f32_bytes(0x7FC00000));  // NaN
    t.event(2, 600, kSessionOne + f32_bytes(0x7F800000));  // +inf
    t.event(2, 700, kSessionOne + f32_bytes(0xFF800000));  // -inf
    t.event(2, 800, kSessionOne + f32_bytes(0x80000000));  // -0
    // The name holds a quote, a control character and a byte that is not valid UTF-8, so that the
    // output has to escape the first two and substitute U+FFFD for the third to remain JSON.
    t.id(3, "q\"uo\x01te\xff").event(3, 1900, "");
    return t;
}

// Compared byte for byte, so key order and spacing count. JSON has no literals for NaN and the
// infinities, which is why they are expected as strings, while negative zero stays a number and
// keeps its sign. An event without data has its payload as hex in raw, even when that is the empty
// string.
const std::string kMixedJsonl =
    "{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 100, \"data\": {\"session_id\": "
    "7}}\n"
    "{\"name\": null, \"timestamp\": 200, \"data\": null, \"id\": 9, \"raw\": \"6162\", \"error\": \"id "
    "never "
    "announced\"}\n"
    "{\"name\": \"/castrelay/no_such_event\", \"timestamp\": 300, \"data\": null, \"raw\": \"01\", "
    "\"error\": \"no "
    "descriptor for this event name\"}\n"
    "{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 400, \"data\": null, \"raw\": "
    "\"070000\", "
    "\"error\": \"payload does not decode\"}\n"
    "{\"name\": \"/castrelay/audio_volume_changed\", \"timestamp\": 500, \"data\": {\"session_id\": 1, "
    "\"volume\": "
    "\"NaN\"}}\n"
    "{\"name\": \"/castrelay/audio_volume_changed\", \"timestamp\": 600, \"data\": {\"session_id\": 1, "
    "\"volume\": "
    "\"Infinity\"}}\n"
    "{\"name\": \"/castrelay/audio_volume_changed\", \"timestamp\": 700, \"data\": {\"session_id\": 1, "
    "\"volume\": "
    "\"-Infinity\"}}\n"
    "{\"name\": \"/castrelay/audio_volume_changed\", \"timestamp\": 800, \"data\": {\"session_id\": 1, "
    "\"volume\": "
    "-0}}\n"
    "{\"name\": \"q\\\"uo\\u0001te\xEF\xBF\xBD\", \"timestamp\": 1900, \"data\": null, \"raw\": \"\", "
    "\"error\": \"no "
    "descriptor for this event name\"}\n";

// The engine's options with the text format to convert into.
struct TextOptions : ConvertOptions {
    // A view that does not own its characters; the tests point it at string literals, which
    // outlive each run.
    std::string_view format = "jsonl";
};

class ConverterTest : public ::testing::Test {
  protected:
    // Loads the plug-in once for the whole suite. The tests share the set through the static
    // pointer, so a test that changed it would affect those after it.
    static void SetUpTestSuite() {
        plugins_ = new PluginSet;
        ASSERT_TRUE(plugins_->load(QM_TEST_PLUGIN)) << plugins_->error();
    }
    static void TearDownTestSuite() {
        delete plugins_;
        plugins_ = nullptr;
    }

    // Converts a trace held in memory and leaves the document in text. The options come by value,
    // so forcing quiet does not reach the caller's copy. The name t.qmtb is the prefix to expect
    // in error messages.
    ConvertResult run(const TraceBytes& trace, TextOptions options, std::string* text) {
        options.quiet = true;
        trace::MemoryInput input(trace.bytes().data(), trace.size());
        trace::TraceReader reader(input, "t.qmtb");
        output::TextBuffer out = output::TextBuffer::to_string(text);
        ConvertResult r = formats::convert_text(*plugins_, reader, "t.qmtb", out, options.format, options);
        // Flushed before returning, so that the caller compares the whole document, also after a
        // read fault.
        out.flush();
        return r;
    }

    static PluginSet* plugins_;
};

PluginSet* ConverterTest::plugins_ = nullptr;

TEST_F(ConverterTest, JsonLinesKeepEveryOccurrenceAsValidJson) {
    std::string text;
    const ConvertResult r = run(mixed_trace(), {}, &text);
    EXPECT_EQ(text, kMixedJsonl);
    EXPECT_EQ(r.fault, trace::ReadFault::none);
    EXPECT_EQ(r.events, 9u);
    EXPECT_EQ(r.written, 9u);
    // The events at 200, 300, 400 and 1900; they are still among the nine written.
    EXPECT_EQ(r.without_data, 4u);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST_F(ConverterTest, JsonArrayHoldsTheSameObjects) {
    std::string text;
    TextOptions options;
    options.format = "json";
    run(mixed_trace(), options, &text);
    std::string expected = "[\n" + kMixedJsonl;
    // Derives the array from the lines by putting a comma between neighbouring objects. The search
    // can resume at the same position because the brace there is now followed by a comma and no
    // longer matches. The last object gets no comma, as no opening brace follows it.
    for (size_t at = expected.find("}\n{"); at != std::string::npos; at = expected.find("}\n{", at)) {
        expected.replace(at, 3, "},\n{");
    }
    expected.back() = '\n';
    expected += "]\n";
    EXPECT_EQ(text, expected);
    const auto doc = nlohmann::json::parse(text);
    ASSERT_EQ(doc.size(), 9u);
    EXPECT_EQ(doc[8]["name"], "q\"uo\x01te\xEF\xBF\xBD");
}

TEST_F(ConverterTest, ChromeFormatWithoutTimelineHasInstantsOnTheDevice) {
    std::string text;
    TextOptions options;
    options.format = "chrome";
    run(mixed_trace(), options, &text);
    const auto doc = nlohmann::json::parse(text);
    std::vector<nlohmann::json> events;
    for (const auto& e : doc["traceEvents"]) {
        // Metadata records, phase M, do not stand for occurrences in the trace and would shift the
        // indexes used below.
        if (e["ph"] != "M") events.push_back(e);
    }
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[0], nlohmann::json::parse(R"({"name": "/castrelay/network_session_destroyed",
        "cat": "castrelay", "ph": "I", "s": "t", "pid": 1, "tid": 1000, "ts": 1.0,
        "args": {"session_id": 7}})"));
    // With no name to show, the id moves into the event name, and args carries only raw and error.
    EXPECT_EQ(events[1]["name"], "unknown id 9");
    EXPECT_EQ(events[1]["args"], nlohmann::json::parse(R"({"raw": "6162", "error": "id never announced"})"));
    // Microseconds since a microsecond before the first occurrence, the
    // nanoseconds as decimals.
    EXPECT_NE(text.find("\"ts\": 2.800, \"args\": {\"raw\": \"\""), std::string::npos);
    EXPECT_EQ(doc["displayTimeUnit"], "ns");
    // Both values are strings, not numbers. The origin is 100 - 1000 = -900, so the first event
    // lies at (100 + 900) / 1000 = 1.0 and the last at (1900 + 900) / 1000 = 2.8 microseconds.
    EXPECT_EQ(doc["otherData"]["trace_start_ns"], "100");
    EXPECT_EQ(doc["otherData"]["ts_origin_ns"], "-900");
}

TEST_F(ConverterTest, EmptyTraceGivesEmptyDocuments) {
    const TraceBytes empty = TraceBytes().header();
    const std::pair<std::string_view, std::string> cases[] = {
        {"jsonl", ""},
        {"json", "[\n]\n"},
        {"chrome", "{\"traceEvents\": [\n], \"displayTimeUnit\": \"ns\"}\n"},  // no start
    };
    for (const auto& [format, expected] : cases) {
        std::string text;
        TextOptions options;
        options.format = format;
        run(empty, options, &text);
        EXPECT_EQ(text, expected);
    }
}

TEST_F(ConverterTest, FaultEndsTheDocumentAfterTheEventsBeforeIt) {
    // Appends five bytes, one plus four, of an event record whose header takes 17. The offset 93
    // in the expected message is where this record starts, so it moves if the good prefix changes
    // length.
    const TraceBytes trace = test::good_prefix().u8(2).u32(0);
    std::string text;
    ConvertResult r = run(trace, {}, &text);
    EXPECT_EQ(text, test::kGoodPrefixJsonl);
    EXPECT_EQ(r.fault, trace::ReadFault::format);
    EXPECT_EQ(r.error, "t.qmtb: truncated event record at offset 93: 17 header bytes needed, 5 left");

    for (std::string_view format : {"json", "chrome"}) {
        TextOptions options;
        options.format = format;
        text.clear();
        r = run(trace, options, &text);
        EXPECT_EQ(r.fault, trace::ReadFault::format);
        const auto doc = nlohmann::json::parse(text);
        size_t events = 0;
        // Objects in the json format have no ph, so the default "" counts them; in the chrome
        // format the comparison leaves out metadata. Both must arrive at the two events of the
        // prefix.
        for (const auto& e : format == "json" ? doc : doc["traceEvents"]) events += e.value("ph", "") != "M";
        EXPECT_EQ(events, 2u);
    }

    // A bad header still leaves a well-formed, empty document.
    TextOptions options;
    options.format = "json";
    text.clear();
    r = run(TraceBytes().raw("QMTB").u16(3).u16(0), options, &text);
    EXPECT_EQ(text, "[\n]\n");
    EXPECT_EQ(r.fault, trace::ReadFault::format);
}

TEST_F(ConverterTest, FiltersKeepMatchingNamesOnly) {
    struct Case {
        std::vector<std::string> globs;
        std::vector<uint64_t> timestamps;
    };
    // A name is kept if one of the globs matches, as the second case shows with an exact name and
    // a pattern. The event at 200 has no name to match, so even * drops it, although a run without
    // filters writes it.
    const Case cases[] = {
        {{"*volume*"}, {500, 600, 700, 800}},
        {{"/castrelay/network_session_destroyed", "/castrelay/no_*"}, {100, 300, 400}},
        {{"q*"}, {1900}},
        {{"*"}, {100, 300, 400, 500, 600, 700, 800, 1900}},  // never the unknown id
        {{"nothing"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.globs.front());
        TextOptions options;
        options.filters = c.globs;
        std::string text;
        const ConvertResult r = run(mixed_trace(), options, &text);
        // The count covers what was read, before filtering, so it stays nine even when nothing is
        // written.
        EXPECT_EQ(r.events, 9u);
        std::vector<uint64_t> got;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) got.push_back(nlohmann::json::parse(line)["timestamp"]);
        EXPECT_EQ(got, c.timestamps);
    }
}

TEST_F(ConverterTest, StatsCountPerNameInsteadOfEvents) {
    std::string text;
    TextOptions options;
    options.format = "stats";
    run(mixed_trace(), options, &text);
    // Rows go by falling event count, with the total last. The rate is the intervals over the
    // span: four events from 500 to 800 give 3 / 300 ns = 10000000.0 per second, and the total
    // gives 8 / 1800 ns = 4444444.4. A single event has no span, hence the dash. Names are escaped
    // as in the JSON output.
    EXPECT_EQ(text,
              "    events  no_data      first_timestamp       last_timestamp   per_second  name\n"
              "         4        0                  500                  800   10000000.0  "
              "/castrelay/audio_volume_changed\n"
              "         2        1                  100                  400    3333333.3  "
              "/castrelay/network_session_destroyed\n"
              "         1        1                  200                  200            -  (unknown id 9)\n"
              "         1        1                  300                  300            -  "
              "/castrelay/no_such_event\n"
              "         1        1                 1900                 1900            -  "
              "q\\\"uo\\u0001te\xEF\xBF\xBD\n"
              "         9        4                  100                 1900    4444444.4  (total)\n");
}

}  // namespace
}  // namespace qm::json::engine
