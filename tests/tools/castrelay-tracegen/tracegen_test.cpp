// The synthetic trace writer and the JSON Lines encoder, and the round trip
// trace -> JSON -> trace -> JSON through the built tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "castrelay-tracegen/jsonl_encoder.h"
#include "castrelay-tracegen/scenario.h"
#include "castrelay-tracegen/scenarios.h"
#include "castrelay-tracegen/trace_builder.h"
#include "castrelay_encoders.h"
#include "tool_runner.h"
#include "trace_bytes.h"
#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"
#include "trace_file/trace_writer.h"
#include "trace_summary.h"

namespace castrelay::tracegen {
namespace {

using qm::test::quote;
using qm::test::read_file;
using qm::test::run_tool;
using qm::test::write_file;

TEST(ScenarioTest, WritesExactlyTheEventsAskedFor) {
    // Neighbouring counts such as 0 and 1, 11 and 12, or 999 and 1000 are each asked for, so an
    // event lost or added on either side of such a step shows up. Zero must still give a trace
    // that can be summarised.
    for (uint64_t n : {0u, 1u, 5u, 11u, 12u, 60u, 999u, 1000u, 4321u}) {
        SCOPED_TRACE(n);
        const Summary s = summarise(scenario_bytes(n, 7));
        EXPECT_EQ(s.events, n);
        EXPECT_TRUE(s.rising);
        EXPECT_TRUE(s.clean);
    }
}

TEST(ScenarioTest, FromAThousandEventsOnEveryEventOccurs) {
    // The events are drawn from the seed, so one lucky seed would prove little. Each of the five
    // has to reach full coverage within 1000 events.
    for (uint64_t seed : {0u, 1u, 2u, 99u, 123456789u}) {
        SCOPED_TRACE(seed);
        const Summary s = summarise(scenario_bytes(1000, seed));
        // The size check catches a name from outside the catalogue, and the loop below catches one
        // that is absent and prints it. Together they make the two sets equal, which neither check
        // does alone.
        EXPECT_EQ(s.names.size(), kEventCount);
        for (size_t i = 0; i < kEventCount; ++i) {
            EXPECT_EQ(s.names.count(std::string(event_name(static_cast<Event>(i)))), 1u)
                << event_name(static_cast<Event>(i)) << " never occurs: see AddingAnEvent";
        }
    }
}

// Reproducibility is tested on whole byte strings, so timestamps and payloads count as well as the
// choice of events. The second check guards against a seed that is accepted but has no effect.
TEST(ScenarioTest, SameSeedSameBytesOtherSeedOtherBytes) {
    EXPECT_EQ(scenario_bytes(2000, 42), scenario_bytes(2000, 42));
    EXPECT_NE(scenario_bytes(2000, 42), scenario_bytes(2000, 43));
}

TEST(ScenarioTest, TheSessionIsCreatedFirstAndDestroyedLast) {
    const std::vector<uint8_t> bytes = scenario_bytes(1000, 5);
    // The input is given a pointer and a size into bytes, so bytes is declared first and stays
    // unchanged for as long as the reader is in use.
    qm::trace::MemoryInput input(bytes.data(), bytes.size());
    qm::trace::TraceReader reader(input, "gen");
    ASSERT_TRUE(reader.read_header());
    qm::trace::Record r;
    // The very first record after the header already has to carry the created event's name. This
    // read must come before the loop below, which consumes the rest.
    ASSERT_EQ(reader.next(r), qm::trace::ReadStatus::record);
    EXPECT_EQ(r.name, "/castrelay/network_session_created");
    std::string last_name;
    while (reader.next(r) == qm::trace::ReadStatus::record) {
        // Only id records, which announce a name, are looked at here. The last one in the trace
        // must introduce the destroyed event, so no other event may be announced after it.
        if (r.kind == qm::trace::RecordKind::id) last_name = r.name;
    }
    EXPECT_EQ(last_name, "/castrelay/network_session_destroyed");
}

// One input and the start of the message it must produce. The error is compared as a prefix, so it
// may stop where wording from the JSON library begins.
struct BadLine {
    std::string jsonl;
    std::string error;
};

TEST(JsonlEncoderTest, RejectsWhatItCannotEncodeNamingTheLine) {
    const std::string ok =
        "{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 1, \"data\": "
        "{\"session_id\": 7}}\n";
    // Several values sit one step past a limit: 4294967296 is 2^32, one more than a 32-bit
    // session_id holds, 256 is one more than a byte holds, and id 1048576 is one over 1048575.
    // Field errors inside the payload are prefixed with "data of" and the event name, while errors
    // in the line's own fields are not. A null name needs an id, because nothing else would say
    // which event occurred.
    const BadLine cases[] = {
        {ok + "{\"name\": ", "line 2: [json.exception.parse_error.101]"},
        {ok + "\n[1]", "line 3: expected an object"},
        {"{\"timestamp\": 1}", "line 1: field 'name' is missing"},
        {"{\"name\": \"/castrelay/x\", \"timestamp\": 1, \"data\": {}}",
         "line 1: event '/castrelay/x' is not in the catalogue and has no 'raw' payload"},
        {"{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": -1, \"data\": {}}",
         "line 1: field 'timestamp' is out of range"},
        {"{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 1, \"data\": {\"session_id\": "
         "4294967296}}",
         "line 1: data of '/castrelay/network_session_destroyed': field 'session_id' is out of range"},
        {"{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 1, \"data\": {\"session_id\": "
         "1.5}}",
         "line 1: data of '/castrelay/network_session_destroyed': field 'session_id' is not an integer"},
        {"{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 1, \"data\": {\"session\": 1}}",
         "line 1: data of '/castrelay/network_session_destroyed': field 'session_id' is missing"},
        {"{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 1, \"data\": {\"session_id\": "
         "1, "
         "\"x\": 2}}",
         "line 1: data of '/castrelay/network_session_destroyed': expected 1 fields, got 2"},
        {"{\"name\": \"/castrelay/media_channel_load_media\", \"timestamp\": 1, \"data\": {\"session_id\": "
         "1, "
         "\"url\": {\"size\": 2, \"data\": [104]}}}",
         "line 1: data of '/castrelay/media_channel_load_media': field 'url' needs a data array of 2 bytes"},
        {"{\"name\": \"/castrelay/media_channel_load_media\", \"timestamp\": 1, \"data\": {\"session_id\": "
         "1, "
         "\"url\": {\"size\": 1, \"data\": [256]}}}",
         "line 1: data of '/castrelay/media_channel_load_media': field 'url' holds a value that is no byte"},
        {"{\"name\": \"/castrelay/audio_volume_changed\", \"timestamp\": 1, \"data\": {\"session_id\": 1, "
         "\"volume\": \"nan\"}}",
         "line 1: data of '/castrelay/audio_volume_changed': field 'volume' is not a number"},
        {"{\"name\": null, \"timestamp\": 1, \"data\": null, \"raw\": \"00\"}",
         "line 1: field 'id' is missing"},
        {"{\"name\": \"/x\", \"timestamp\": 1, \"data\": null, \"raw\": \"0g\"}",
         "line 1: field 'raw' is not hexadecimal"},
        {"{\"name\": \"/x\", \"timestamp\": 1, \"data\": null, \"raw\": \"000\"}",
         "line 1: field 'raw' has an odd number of digits"},
        {"{\"name\": \"/x\\u0000y\", \"timestamp\": 1, \"data\": null, \"raw\": \"00\"}",
         "line 1: field 'name' holds a NUL byte"},
        {"{\"name\": null, \"timestamp\": 1, \"data\": null, \"id\": 1048576, \"raw\": \"00\"}",
         "line 1: field 'id' is over 1048575, the highest id readers take by default"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.jsonl);
        // Each case gets its own writer and builder, so nothing encoded before one failure, such
        // as the valid line in ok, carries over into the next case. No header is written, since
        // the bytes are not looked at.
        qm::trace::TraceWriter writer;
        TraceBuilder builder(writer);
        std::string error;
        EXPECT_FALSE(encode_jsonl(c.jsonl, builder, &error));
        // Cutting the message to the expected length compares only its start. A message shorter
        // than expected is left whole by substr and so still fails the comparison.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
}

TEST(JsonlEncoderTest, UnknownIdsStayUnannouncedAndNamesGetOtherIds) {
    // However the zero is spelt, it is the id the occurrence is written under.
    for (const char* id : {"0", "0.0", "-0", "0e0"}) {
        SCOPED_TRACE(id);
        // The first line has a name and needs an id chosen for it, while the second has no name
        // and brings its own id 0. The order matters: 0 is claimed only after the named event has
        // been read.
        const std::string jsonl =
            "{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 1, \"data\": "
            "{\"session_id\": 7}}\n"
            "{\"name\": null, \"timestamp\": 2, \"data\": null, \"id\": " +
            std::string(id) + ", \"raw\": \"ff\", \"error\": \"x\"}\n";
        qm::trace::TraceWriter writer;
        writer.write_header();
        TraceBuilder builder(writer);
        std::string error;
        ASSERT_TRUE(encode_jsonl(jsonl, builder, &error)) << error;
        // The named event must land on id 1, although id 0 is claimed only on the later line, and
        // no announcement may be written for 0. Session 7 is the four little-endian bytes 07 00 00
        // 00, given with an explicit length because a plain literal would end at the first NUL.
        // The "error" field leaves no bytes behind.
        qm::test::TraceBytes expected;
        expected.header()
            .id(1, qm::test::kDestroyed)
            .event(1, 1, std::string_view("\x07\0\0\0", 4))
            .event(0, 2, "\xff");
        EXPECT_EQ(writer.bytes(), expected.bytes());
    }
}

// Runs the built executable rather than its functions, so exit status, messages and files are
// tested as a user meets them. Every run in a test shares dir_, where run_tool leaves its "stdout"
// and "stderr" captures; that is why those two names appear in each expected listing.
class TracegenCliTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = qm::test::scratch_dir(); }
    // The arguments are one command line that a shell takes apart: tests rely on this for '' as an
    // empty argument and for input redirected with <. Paths therefore have to go through quote().
    qm::test::ToolRun tracegen(const std::string& args) { return run_tool(QM_TRACEGEN_EXE, args, dir_); }
    // The folder's names, so that a temporary left behind shows.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename());
        return names;
    }
    std::string dir_;
};

// A number has to be refused in two ways: out of range or not a number at all, and in range but
// spelt in a form that is not accepted. The messages differ, so the two tables of wording below
// must not be mixed up.
TEST_F(TracegenCliTest, NumbersOutsideTheirRangeAreUsageErrors) {
    struct Case {
        std::string args, err;
    };
    const std::string events = "--events: must be a whole number from 0 to 1000000000, not '";
    const std::string seed = "--seed: must be a whole number from 0 to 18446744073709551615, not '";
    // The upper limits are tested one past the end: 1000000001 for --events, and
    // 18446744073709551616, which is 2^64, for --seed. The latter must be reported as out of range
    // and not wrap round to 0. "0009" is refused like "010" even though 9 is no octal digit, so
    // the rule is about the leading zero itself.
    const Case cases[] = {
        {"--events -1", events + "-1'"},
        {"--events -5", events + "-5'"},
        {"--events 18446744073709551616", events + "18446744073709551616'"},
        {"--events 1000000001", events + "1000000001'"},
        {"--events ''", events + "'"},
        {"--events lots", events + "lots'"},
        {"--events 0x10", events + "0x10'"},
        {"--seed -1", seed + "-1'"},
        {"--seed ''", seed + "'"},
        {"--seed 18446744073709551616", seed + "18446744073709551616'"},
        // A leading zero would make CLI11 read octal: "010" was 8.
        {"--events 010",
         "--events: must be a decimal number from 0 to 1000000000 without leading zeros, not '010'"},
        {"--events 0009",
         "--events: must be a decimal number from 0 to 1000000000 without leading zeros, not '0009'"},
        {"--seed 010",
         "--seed: must be a decimal number from 0 to 18446744073709551615 without leading zeros, not '010'"},
        {"--fleet 0", "--fleet: must be a whole number from 1 to 10000, not '0'"},
        {"--scenario healthy --sessions 010",
         "--sessions: must be a decimal number from 0 to 64 without leading zeros, not '010'"},
        {"--scenario healthy --loss 0.05x",
         "--loss: must be a decimal number from 0 to 0.5 (digits and a point, no leading zero), not '0.05x'"},
        {"--scenario healthy --frame-rate 1e2",
         "--frame-rate: must be a decimal number from 1 to 240 (digits and a point, no leading zero), not "
         "'1e2'"},
        {"--scenario healthy --duration 90",
         "--duration: must be a duration from 1ms to 24h, a decimal number and a unit (ns, us, ms, s, min, "
         "h), not "
         "'90'"},
        {"--damage truncate --damage-offset 08",
         "--damage-offset: must be a decimal number from 0 to 18446744073709551615 without leading zeros, "
         "not '08'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const qm::test::ToolRun r = tracegen(c.args + " -o " + quote(dir_ + "/t.qmtb"));
        // Exit statuses follow sysexits.h: 64 is a usage error, and further down 65 stands for bad
        // input data and 66 for input that cannot be opened or read.
        EXPECT_EQ(r.status, 64);
        // Only the first line is compared, so further lines of usage help may follow. If there is
        // no newline, find gives npos and the whole text is compared.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "castrelay-tracegen: " + c.err);
    }
    // Checked once after all cases, since a file left by any of them would still be here. It must
    // come before the successful run below, which creates t.qmtb.
    EXPECT_EQ(listing(), (std::set<std::string>{"stderr", "stdout"}));
    // The limits themselves are fine.
    EXPECT_EQ(tracegen("--events 0 --seed 18446744073709551615 -o " + quote(dir_ + "/t.qmtb")).status, 0);
}

TEST_F(TracegenCliTest, UnreadableInputIsReportedAndNothingIsWritten) {
    const std::string out = dir_ + "/t.qmtb";
    struct Case {
        std::string args;
        int status;
        std::string err;
    };
    // A directory can be opened for reading and fails only at the first read, whereas a missing
    // file fails at the open; hence "cannot read" against "cannot open". The last case has no path
    // to report, so the message says standard input.
    const Case cases[] = {
        {"--from-jsonl " + quote(dir_), 66, "castrelay-tracegen: cannot read " + dir_ + ": Is a directory\n"},
        {"--from-jsonl " + quote(dir_ + "/missing.jsonl"), 66,
         "castrelay-tracegen: cannot open " + dir_ + "/missing.jsonl: No such file or directory\n"},
        {"--from-jsonl - < " + quote(dir_), 66,
         "castrelay-tracegen: cannot read standard input: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const qm::test::ToolRun r = tracegen(c.args + " -o " + quote(out));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Inside the loop, so that a leftover is blamed on the case that made it. Neither the
        // target nor a temporary under another name may remain.
        EXPECT_EQ(listing(), (std::set<std::string>{"stderr", "stdout"}));
    }
}

// The steps build on one another in the same folder: a failure with no target, a failure with an
// existing target, an output that is the input, and at last a success over the existing target.
TEST_F(TracegenCliTest, AFailedRunLeavesTheTargetAsItWas) {
    const std::string in = dir_ + "/in.jsonl", out = dir_ + "/t.qmtb";
    // The first line is valid and the second is cut off, so the run fails after it has already
    // encoded an event. That is the point at which a tool writing straight to the target would
    // leave half a trace.
    write_file(in,
               "{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 1, \"data\": "
               "{\"session_id\": 7}}\n{\"name\": \n");
    qm::test::ToolRun r = tracegen("--from-jsonl " + quote(in) + " -o " + quote(out));
    EXPECT_EQ(r.status, 65);
    EXPECT_NE(r.err.find("line 2: "), std::string::npos) << r.err;
    // The message ends by telling the user what became of the target. Here there was none before;
    // the second run below must say instead that the old one is left as it was.
    EXPECT_TRUE(r.err.ends_with("; " + out + " is not created\n")) << r.err;
    EXPECT_EQ(listing(), (std::set<std::string>{"in.jsonl", "stderr", "stdout"}));

    write_file(out, "precious");
    r = tracegen("--from-jsonl " + quote(in) + " -o " + quote(out));
    EXPECT_EQ(r.status, 65);
    EXPECT_TRUE(r.err.ends_with("; " + out + " is left as it was\n")) << r.err;
    EXPECT_EQ(read_file(out), "precious");
    // The unchanged content of t.qmtb is not enough: the listing also shows that no temporary was
    // left beside it.
    EXPECT_EQ(listing(), (std::set<std::string>{"in.jsonl", "stderr", "stdout", "t.qmtb"}));

    // Its own input is no output, under any name.
    ASSERT_EQ(::symlink("in.jsonl", (dir_ + "/link.jsonl").c_str()), 0);
    // Taken before both runs, because opening the output for writing could already truncate the
    // input. If that happened through the link, in.jsonl itself would differ.
    const std::string before = read_file(in);
    // Comparing path strings would miss both cases. The first reaches in.jsonl through a symbolic
    // link, and the second has no input path at all, only a redirected standard input, so the
    // match has to be made on the file itself.
    for (const std::string& args : {"--from-jsonl " + quote(in) + " -o " + quote(dir_ + "/link.jsonl"),
                                    "--from-jsonl - -o " + quote(in) + " < " + quote(in)}) {
        SCOPED_TRACE(args);
        r = tracegen(args);
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(r.err.ends_with(": it is the input\n")) << r.err;
        EXPECT_EQ(read_file(in), before);
    }

    // A complete run replaces the target.
    write_file(in,
               "{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 1, \"data\": "
               "{\"session_id\": 7}}\n");
    r = tracegen("--from-jsonl " + quote(in) + " -o " + quote(out));
    EXPECT_EQ(r.status, 0) << r.err;
    // The four bytes at the start of a trace file show that "precious" was replaced by a trace.
    // The contents beyond that are left to the round-trip tests.
    EXPECT_EQ(read_file(out).substr(0, 4), "QMTB");
}

TEST_F(TracegenCliTest, OptionsThatDoNotApplyAreRefusedNamingBoth) {
    const std::string in = dir_ + "/in.jsonl";
    // The file has to exist, so that a refusal can only come from the combination of options and
    // not from a missing input.
    write_file(in, "");
    const std::string from = "--from-jsonl " + quote(in);
    // When several options do not fit, one is named: with both --events and --seed given, it is
    // --events. A bare --loss is judged against the default scenario, and the message then adds
    // "(the default)" because the user never typed classic. The last case is about values, since
    // each 0 is refused only together with the other.
    const std::pair<std::string, std::string> cases[] = {
        {from + " --events 5 --seed 5", "--events does not apply with --from-jsonl"},
        {from + " --seed 5", "--seed does not apply with --from-jsonl"},
        {from + " --scenario healthy", "--scenario does not apply with --from-jsonl"},
        {from + " --damage truncate", "--damage does not apply with --from-jsonl"},
        {from + " --fleet 3", "--fleet does not apply with --from-jsonl"},
        {"--fleet 3 --scenario healthy", "--scenario does not apply with --fleet"},
        {"--fleet 3 --events 10", "--events does not apply with --fleet"},
        {"--fleet 3 --loss 0.1", "--loss does not apply with --fleet"},
        {"--fleet 3 --damage unknown-ids", "--damage does not apply with --fleet"},
        {"--loss 0.1", "--loss does not apply with --scenario classic (the default)"},
        {"--scenario classic --duration 5s", "--duration does not apply with --scenario classic"},
        {"--scenario healthy --events 10 --duration 1s",
         "--events and --duration do not go together: give one"},
        {"--damage-rate 0.1", "--damage-rate goes with --damage unknown-ids or bad-payloads"},
        {"--damage truncate --damage-rate 0.1",
         "--damage-rate goes with --damage unknown-ids or bad-payloads"},
        {"--damage unknown-ids --damage-offset 3",
         "--damage-offset goes with --damage truncate or garbage-tail"},
        {"--scenario healthy --sessions 0 --media-items 0",
         "--sessions 0 with --media-items 0 leaves the device nothing to trace"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args);
        const qm::test::ToolRun r = tracegen(args + " -o " + quote(dir_ + "/t.qmtb"));
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "castrelay-tracegen: " + message);
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"in.jsonl", "stderr", "stdout"}));
}

TEST_F(TracegenCliTest, AnInputWithoutLineEndsStopsAtTheLineLimit) {
    // /dev/zero never ends and never yields a newline, so without a limit the tool would go on
    // collecting a single line until memory ran out. The limit of 16777216 bytes is 16 MiB, and
    // the run must stop there by itself.
    const qm::test::ToolRun r = tracegen("--from-jsonl /dev/zero -o " + quote(dir_ + "/t.qmtb"));
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(
        r.err,
        "castrelay-tracegen: /dev/zero: line 1 is longer than 16777216 bytes, the most a line may hold\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"stderr", "stdout"}));
}

TEST_F(TracegenCliTest, FailuresOnADeviceEndWithoutADanglingSeparator) {
    const std::string in = dir_ + "/in.jsonl";
    write_file(in, "{\"name\": \n");
    // /dev/full can be opened, but every write to it fails with "No space left on device". A
    // message ending in a newline is the complete expected output, and one without is only a
    // prefix. The 47949 bytes are the size of the trace made with default settings, so a change to
    // what is generated by default changes this number too.
    const std::pair<std::string, std::string> cases[] = {
        {"--events 5", "castrelay-tracegen: cannot write /dev/full: No space left on device\n"},
        {"--scenario healthy --duration 1s --damage truncate",
         "castrelay-tracegen: cannot write /dev/full: No space left on device\n"},
        {"--damage truncate --damage-offset 100000",
         "castrelay-tracegen: --damage-offset 100000 is not inside the trace, which has 47949 bytes\n"},
        // nlohmann's own words follow; the end is what matters.
        {"--from-jsonl " + quote(in),
         "castrelay-tracegen: " + in + ": line 1: [json.exception.parse_error.101] "},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args);
        const qm::test::ToolRun r = tracegen(args + " -o /dev/full");
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.err.substr(0, message.size()), message);
        // For a regular file the message closes with "; " and the fate of the target. A device has
        // no such fate to report, so the separator must go along with the missing clause.
        EXPECT_TRUE(r.err.ends_with("\n") && r.err.find("; \n") == std::string::npos) << r.err;
        if (message.ends_with("\n")) {
            EXPECT_EQ(r.err, message);
        }
    }
}

// Every option and scenario that --help shows is in docs/tracegen.md, and
// every option the doc's tables name is one --help shows.
TEST_F(TracegenCliTest, HelpAndTheDocAgree) {
    const qm::test::ToolRun help = tracegen("--help");
    ASSERT_EQ(help.status, 0);
    // The doc is read from the source tree, not from the build or scratch folder. An empty text
    // would make the comparisons below fail with little hint of the cause, hence the separate
    // check.
    const std::string doc = read_file(std::string(QM_SOURCE_DIR) + "/docs/tracegen.md");
    ASSERT_FALSE(doc.empty());
    // Collects the word of lowercase letters and hyphens that follows each occurrence of lead:
    // with "  --", the text "  --damage-rate FLOAT" gives "damage-rate". A lead followed directly
    // by another character adds an empty word. At the end of the text end is npos, and substr cuts
    // the overlong count to what is left.
    const auto words_after = [](const std::string& text, const std::string& lead) {
        std::set<std::string> words;
        for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
            const size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + lead.size());
            words.insert(text.substr(at + lead.size(), end - at - lead.size()));
        }
        return words;
    };
    // Long options occur in the help in two places: after the indentation, or after a comma when a
    // short form comes first. Both are needed for the full set. The doc's tables have a single
    // form, a cell opening with a backtick.
    std::set<std::string> help_options = words_after(help.out, "  --");
    help_options.merge(words_after(help.out, ",--"));
    const std::set<std::string> doc_options = words_after(doc, "| `--");
    EXPECT_EQ(doc_options, help_options);
    std::set<std::string> scenarios;
    for (const ScenarioRecipe& s : scenario_recipes()) scenarios.emplace(s.name);
    // Cutting the help at "Scenarios" keeps the indented option lines out of the set. In the rest,
    // each line indented by two spaces must begin with a scenario name; a deeper indent would add
    // an empty word and fail the comparison.
    EXPECT_EQ(words_after(help.out.substr(help.out.find("Scenarios")), "\n  "), scenarios);
    // Each scenario's row names the knobs in which it differs from healthy.
    const Knobs& healthy = find_scenario("healthy")->knobs;
    for (const ScenarioRecipe& s : scenario_recipes()) {
        SCOPED_TRACE(s.name);
        // The leading newline and the closing "` |" pin the match to the first cell of a table
        // row, so a scenario mentioned in running text does not count.
        const size_t row = doc.find("\n| `" + std::string(s.name) + "` |");
        ASSERT_NE(row, std::string::npos);
        // row points at the newline before the row, so the line starts at row + 1, and its length
        // is the distance to the next newline less row + 1.
        const std::string line = doc.substr(row + 1, doc.find('\n', row + 1) - row - 1);
        for (const KnobOption& k : knob_options()) {
            const std::string value = knob_text(s.knobs, k);
            // Classic only needs a row and has no knobs compared. Values are compared as text, the
            // same form the doc must show, so healthy's own row needs none either.
            if (s.name == kClassic || value == knob_text(healthy, k)) continue;
            EXPECT_NE(line.find("`" + std::string(k.option) + " " + value + "`"), std::string::npos)
                << k.option;
        }
    }
}

TEST_F(TracegenCliTest, UsageErrorsCarryTheToolsName) {
    const qm::test::ToolRun r = tracegen("--no-such-option -o x");
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(r.err.starts_with("castrelay-tracegen: ")) << r.err;
}

class RoundTripTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = qm::test::scratch_dir(); }

    // trace -> JSON -> trace -> JSON, the two JSON texts compared whole.
    void round_trip(const std::string& trace) {
        const std::string first = dir_ + "/first.jsonl", again = dir_ + "/again.qmtb",
                          second = dir_ + "/second.jsonl";
        // An ASSERT here returns from round_trip only, not from the calling test, so callers
        // should do nothing afterwards that depends on its success.
        ASSERT_EQ(run_tool(QM_JSON_EXE, "-q -o " + quote(first) + " " + quote(trace), dir_).status, 0);
        const qm::test::ToolRun r =
            run_tool(QM_TRACEGEN_EXE, "--from-jsonl " + quote(first) + " -o " + quote(again), dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(run_tool(QM_JSON_EXE, "-q -o " + quote(second) + " " + quote(again), dir_).status, 0);
        // The two JSON texts are compared rather than the two traces, because the encoder picks
        // the ids for names itself and the second trace may number them differently.
        const std::string a = read_file(first), b = read_file(second);
        // Two empty files would be equal, so this keeps a converter that writes nothing from
        // passing.
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b);
    }

    std::string dir_;
};

TEST_F(RoundTripTest, GeneratedTraceComesBackTheSame) {
    const std::string trace = dir_ + "/gen.qmtb";
    // 3000 events are well over the 1000 from which the scenario tests expect every event to
    // occur, so the round trip covers the whole catalogue.
    ASSERT_EQ(run_tool(QM_TRACEGEN_EXE, "--events 3000 --seed 11 -o " + quote(trace), dir_).status, 0);
    round_trip(trace);
}

TEST_F(RoundTripTest, OccurrencesWithoutDataAndOddValuesComeBackTheSame) {
    // Copies the bit pattern as it lies in memory, so particular NaNs can be written without
    // passing through a float. The bytes come out in the host's order, which matches the
    // little-endian payloads here only on a little-endian host.
    auto f32 = [](uint32_t bits) { return std::string(reinterpret_cast<const char*>(&bits), 4); };
    const std::string session("\x01\x00\x00\x00", 4);
    qm::test::TraceBytes t;
    t.header().event(3, 5, "ab");  // id never announced, later announced
    t.id(3, "/castrelay/audio_volume_changed");
    // As IEEE 754 floats these are a quiet NaN, a negative NaN with a payload bit, both
    // infinities, minus zero, the smallest subnormal, the largest finite value and 0.1. JSON has
    // no number for the first four, and the others show lost signs or digits.
    for (uint32_t bits : {0x7FC00000u, 0xFFC00001u, 0x7F800000u, 0xFF800000u, 0x80000000u, 0x00000001u,
                          0x7F7FFFFFu, 0x3DCCCCCDu}) {
        // All eight share the timestamp 10 and differ in their value, so a change in their order
        // would also show in the text.
        t.event(3, 10, session + f32(bits));
    }
    t.event(3, 11, "\x01\x02");  // does not decode
    // A well-formed name that has no catalogue entry, so its payload can only travel as raw bytes.
    t.id(0, "/castrelay/not_in_the_catalogue").event(0, 12, "\x00\x01");
    // The name needs escaping in JSON for its quotes and the control character, and the byte 0xff
    // is not valid UTF-8. The payload is empty, which must not be confused with a missing one.
    t.id(1, "odd \"name\" \x01\xff").event(1, 13, "");
    // The payload is session 2 in four bytes, the length 3 in two bytes and then "abc", 9 bytes in
    // all. The explicit size is needed because of the NULs.
    t.id(2, "/castrelay/media_channel_load_media").event(2, 14, std::string("\x02\0\0\0\x03\0abc", 9));
    t.event(2, 15, std::string("\x02\0\0\0\0\0", 6));  // empty url
    t.event(7, 16, "");                                // never announced
    t.id(4, "/castrelay/media_demuxer_select_streams")
        .event(4, 17, std::string("\x01\0\0\0\xff\xff\x00\x80", 8));
    const std::string trace = dir_ + "/odd.qmtb";
    write_file(trace, t.str());
    round_trip(trace);
}

}  // namespace
}  // namespace castrelay::tracegen
