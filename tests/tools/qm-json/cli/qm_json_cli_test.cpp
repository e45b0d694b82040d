// qm-json as a user runs it: exit statuses, messages, the events written
// before a fault, and output that JSON parsers accept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "castrelay_catalogue.h"
#include "tool_runner.h"
#include "trace_bytes.h"

namespace qm::test {
namespace {

class QmJsonCliTest : public ::testing::Test {
  protected:
    // The tests that compare listing() with an exact set of names count on this folder being empty
    // at the start.
    void SetUp() override { dir_ = scratch_dir(); }

    // Returns the path to put on the command line. A second call with the same name replaces the
    // first file, so a test that needs two traces at once must name one of them.
    std::string trace_file(const TraceBytes& t, const std::string& name = "t.qmtb") {
        const std::string path = dir_ + "/" + name;
        write_file(path, t.str());
        return path;
    }
    // args is shell text: redirections such as "< file" work in it, and a path has to go through
    // quote() first.
    ToolRun qm_json(const std::string& args) { return run_tool(QM_JSON_EXE, args, dir_); }
    ToolRun tracegen(const std::string& args) { return run_tool(QM_TRACEGEN_EXE, args, dir_); }

    std::string dir_;
};

// One broken trace and what qm-json says of it.
struct MalformedCase {
    const char* what;
    TraceBytes bytes;
    bool has_prefix;  // the good prefix's events come first
    // The message after "qm-json: NAME: " and without the line break, so that one text serves for
    // the file and for standard input.
    std::string message;
};

TEST_F(QmJsonCliTest, MalformedFilesExitWithDataErrorAfterTheEventsBeforeTheFault) {
    // The layouts behind the numbers: a file header is 4 magic bytes, a u16 version and a u16 of
    // flags, 8 in all. An id record starts with the kind, a u32 id and a u16 name length, 7 bytes;
    // an event record with the kind, a u32 id, a u64 time and a u32 payload size, 17 bytes. The
    // truncated event record has 1 + 4 + 8 = 13 of them. The good prefix is 93 bytes long, so a
    // record added to it starts at offset 93.
    const MalformedCase cases[] = {
        {"empty", TraceBytes(), false, "empty file: no trace header"},
        {"truncated header", TraceBytes().raw("QMT"), false,
         "truncated file header at offset 0: 8 header bytes needed, 3 left"},
        {"bad magic", TraceBytes().raw("{\"na").u16(1).u16(0), false,
         "bad magic at offset 0: not a QMTB trace file"},
        {"version", TraceBytes().raw("QMTB").u16(0).u16(0), false,
         "unsupported version 0 at offset 4: only version 1 is known"},
        {"flags", TraceBytes().raw("QMTB").u16(1).u16(2), false,
         "unsupported flags 0x0002 at offset 6: must be 0"},
        {"unknown kind", good_prefix().u8(3), true, "unknown record kind 3 at offset 93"},
        {"truncated id record", good_prefix().u8(1).u8(0), true,
         "truncated id record at offset 93: 7 header bytes needed, 2 left"},
        {"truncated name", good_prefix().u8(1).u32(4).u16(9).raw("/c"), true,
         "truncated id record at offset 93: 9 name bytes announced, 2 left"},
        {"NUL in name", good_prefix().u8(1).u32(4).u16(2).u8('/').u8(0), true,
         "NUL byte in the name of id record at offset 93 (name byte 1 of 2)"},
        {"truncated event record", good_prefix().u8(2).u32(0).u64(5), true,
         "truncated event record at offset 93: 17 header bytes needed, 13 left"},
        {"truncated payload", good_prefix().u8(2).u32(0).u64(300).u32(12).raw("abc"), true,
         "truncated event record at offset 93: 12 payload bytes announced, 3 left"},
        {"id over the limit", good_prefix().id(2000000, "/castrelay/x"), true,
         "id 2000000 over the limit 1048575 in id record at offset 93"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = trace_file(c.bytes);
        // A fault in the file header leaves nothing to convert; one after the good prefix must not
        // cost the events already read.
        const std::string expected_out = c.has_prefix ? std::string(kGoodPrefixJsonl) : "";

        ToolRun r = qm_json(quote(path));
        EXPECT_EQ(r.status, 65);
        EXPECT_EQ(r.out, expected_out);
        EXPECT_EQ(r.err, "qm-json: " + path + ": " + c.message + "\n");

        // Streamed from standard input: the same, under the stream's name.
        r = qm_json("< " + quote(path));
        EXPECT_EQ(r.status, 65);
        EXPECT_EQ(r.out, expected_out);
        EXPECT_EQ(r.err, "qm-json: <stdin>: " + c.message + "\n");
    }
}

TEST_F(QmJsonCliTest, MaxIdMovesTheLimit) {
    // Id 50 passes under the default limit of 1048575 and fails under 49, so the option alone
    // makes the difference between the two runs.
    const std::string path = trace_file(good_prefix().id(50, "/castrelay/x"));
    EXPECT_EQ(qm_json(quote(path)).status, 0);
    const ToolRun r = qm_json("--max-id 49 " + quote(path));
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.err, "qm-json: " + path + ": id 50 over the limit 49 in id record at offset 93\n");
}

// The statuses follow sysexits.h: 64 for usage, 66 for a missing input, 69 for a plug-in that
// cannot be used and 73 for an output that cannot be created.
TEST_F(QmJsonCliTest, UsageAndEnvironmentErrorsHaveTheirOwnStatus) {
    const std::string good = trace_file(good_prefix());
    struct Case {
        const char* what;
        std::string args;
        int status;
        // Only the start of the message, since some go on with the dynamic loader's words or a
        // list of names. Where it is empty, some message is still required.
        std::string err_start;
    };
    // libm.so.6 stands for a library that loads but lacks the entry function, a different failure
    // from a file that is not there. The filter '/network_session_*' has a '/', so it is held
    // against whole names, which begin with /castrelay/, and matches none.
    const Case cases[] = {
        {"unknown option", "--no-such-option " + quote(good), 64, ""},
        {"unknown format", "--format xml " + quote(good), 64, ""},
        {"bad max id", "--max-id lots " + quote(good), 64, ""},
        {"missing input", quote(dir_ + "/missing.qmtb"), 66,
         "qm-json: cannot open " + dir_ + "/missing.qmtb: No such file or directory\n"},
        {"unwritable output", "-o " + quote(dir_ + "/no/such/dir/out.json") + " " + quote(good), 73,
         "qm-json: cannot create " + dir_ + "/no/such/dir/out.json: No such file or directory\n"},
        {"missing plug-in", "--plugin " + quote(dir_ + "/nothing.so") + " " + quote(good), 69,
         "qm-json: cannot load plug-in " + dir_ + "/nothing.so: "},
        {"not a plug-in", "--plugin libm.so.6 " + quote(good), 69,
         "qm-json: plug-in libm.so.6 has no quillmark_register_events\n"},
        // Options that do not apply to the format are refused, naming both.
        {"timeline with JSON Lines", "--timeline /nonexistent.json " + quote(good), 64,
         "qm-json: --timeline does not apply to --format jsonl (only to --flat, --format chrome, "},
        {"no timeline with JSON Lines", "--no-timeline " + quote(good), 64,
         "qm-json: --no-timeline does not apply to --format jsonl"},
        {"timeline and none", "-f chrome --no-timeline --timeline x.json " + quote(good), 64,
         "qm-json: --timeline and --no-timeline exclude each other\n"},
        {"stats with chrome", "--stats --format chrome " + quote(good), 64,
         "qm-json: --stats is a format of its own: not with --format chrome\n"},
        {"stats with html", "--stats --format html " + quote(good), 64,
         "qm-json: --stats is a format of its own: not with --format html\n"},
        {"flat and stats", "--flat --stats " + quote(good), 64,
         "qm-json: --flat and --stats are formats of their own: give one of them\n"},
        {"exact ints without flat", "--exact-ints-as-strings " + quote(good), 64,
         "qm-json: --exact-ints-as-strings does not apply to --format jsonl (only to --flat)\n"},
        {"compare with chrome", "-f chrome --compare " + quote(good) + " " + quote(good), 64,
         "qm-json: --compare does not apply to --format chrome (only to --format html)\n"},
        // A filter that can match nothing is a mistake, shown with the
        // names it comes closest to.
        {"filter matching no name", "--filter network_session_destroy " + quote(good), 64,
         "qm-json: --filter 'network_session_destroy' matches none of the plug-ins' events; the closest: "
         "network_session_destroyed, "},
        {"full name without its provider", "--filter '/network_session_*' " + quote(good), 64,
         "qm-json: --filter '/network_session_*' matches none of the plug-ins' events; the closest: "
         "/castrelay/network_session_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = qm_json(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        // substr cuts a message that is shorter than err_start to what there is, so a short one
        // fails the comparison instead of throwing.
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(QmJsonCliTest, HelpAndVersion) {
    ToolRun r = qm_json("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--format"), std::string::npos);
    EXPECT_NE(r.out.find("65 malformed trace"), std::string::npos);
    r = qm_json("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("qm-json ") + QM_VERSION + "\n");
}

// The command line's one reference is docs/qm-json.md: its synopsis is what
// --help prints, but for the --max-id limit, which is this machine's.
TEST_F(QmJsonCliTest, TheReferenceShowsExactlyTheHelp) {
    const std::string doc = read_file(std::string(QM_SOURCE_DIR) + "/docs/qm-json.md");
    // The marker includes the opening fence and its line break, so the synopsis begins right after
    // it.
    const std::string open = "<!-- qm-json --help -->\n```\n";
    const size_t from = doc.find(open);
    ASSERT_NE(from, std::string::npos) << "no help block in docs/qm-json.md";
    // The search starts behind the opening marker; from an earlier position it would find the
    // opening fence again.
    const size_t to = doc.find("```", from + open.size());
    ASSERT_NE(to, std::string::npos);
    // Replaces the two numbers that depend on the machine with LIMIT, as in "0..1048575=" to
    // "0..LIMIT=". It is applied to both sides, so the numbers in the document need not be those
    // of this machine; all other text must agree exactly.
    const auto machine_free = [](const std::string& text) {
        return std::regex_replace(std::regex_replace(text, std::regex("0\\.\\.[0-9]+="), "0..LIMIT="),
                                  std::regex("at most [0-9]+, half"), "at most LIMIT, half");
    };
    const ToolRun r = qm_json("--help");
    EXPECT_EQ(machine_free(doc.substr(from + open.size(), to - from - open.size())), machine_free(r.out))
        << "docs/qm-json.md's synopsis must be what qm-json --help prints";
}

TEST_F(QmJsonCliTest, ExplicitPluginAndOutputFile) {
    const std::string good = trace_file(good_prefix());
    const std::string out = dir_ + "/out.jsonl";
    const ToolRun r = qm_json("--plugin " + quote(QM_TEST_PLUGIN) + " -o " + quote(out) + " " + quote(good));
    EXPECT_EQ(r.status, 0);
    // With -o the events go to the file, and nothing of them to standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(out), kGoodPrefixJsonl);
}

// A reader that stops early ends the conversion at once and silently, as a
// process killed by SIGPIPE (the shell's 141), also when SIGPIPE was ignored
// by whoever started qm-json.
TEST_F(QmJsonCliTest, ClosedPipeEndsTheRunQuietly) {
    const std::string trace = dir_ + "/big.qmtb";
    // The output has to be far more than a pipe holds: otherwise qm-json could finish writing
    // before head leaves, and no write would fail.
    ASSERT_EQ(tracegen("--events 50000 -o " + quote(trace)).status, 0);
    // The trap makes the shell ignore SIGPIPE, and an ignored signal stays ignored in the program
    // it starts.
    for (const char* disposition : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(disposition);
        const std::string status = dir_ + "/status", err = dir_ + "/err", out = dir_ + "/first";
        // The status is saved inside the braces because the pipeline itself returns the status of
        // head, which is what std::system gives below.
        const std::string cmd = std::string("{ ") + disposition + quote(QM_JSON_EXE) + " " + quote(trace) +
                                " 2>" + quote(err) + "; echo $? >" + quote(status) + "; } | head -n 1 >" +
                                quote(out);
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // 128 + 13, the number of SIGPIPE.
        EXPECT_EQ(read_file(status), "141\n");
        EXPECT_EQ(read_file(err), "");
        const std::string first = read_file(out);
        EXPECT_EQ(first.substr(0, 9), "{\"name\": ");
        EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);
    }
}

// Output that cannot be written is reported, whether it fits one buffer or
// needs the writer thread.
TEST_F(QmJsonCliTest, WriteFailuresAreReported) {
    const std::string small = trace_file(good_prefix());
    const std::string big = dir_ + "/big.qmtb";
    ASSERT_EQ(tracegen("--events 20000 -o " + quote(big)).status, 0);
    for (const std::string& trace : {small, big}) {
        SCOPED_TRACE(trace);
        const std::string err = dir_ + "/err";
        // /dev/full fails a write with ENOSPC. The command goes to std::system directly because
        // its standard output must be the device, not the text that qm_json() collects.
        const std::string cmd = quote(QM_JSON_EXE) + " " + quote(trace) + " >/dev/full 2>" + quote(err);
        const int raw = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 74) << raw;
        EXPECT_EQ(read_file(err), "qm-json: cannot write standard output: No space left on device\n");
        // Named with -o, the same device appears in the message by its path.
        const ToolRun r = qm_json("-o /dev/full " + quote(trace));
        EXPECT_EQ(r.status, 74);
        EXPECT_EQ(r.err, "qm-json: cannot write /dev/full: No space left on device\n");
    }
}

// A pattern without '/' matches the name without its provider, one with a
// '/' the whole name.
TEST_F(QmJsonCliTest, FiltersMatchShortOrWholeNames) {
    const std::string good = trace_file(good_prefix());
    // The inner quotes keep the shell from expanding the stars as file names. The first three
    // patterns have no '/' and meet the short name; the last two have one and meet the name with
    // its provider.
    for (const char* filter : {"network_session_destroyed", "'network_*'", "'*destroyed'",
                               "/castrelay/network_session_destroyed", "'/castrelay/*'"}) {
        SCOPED_TRACE(filter);
        const ToolRun r = qm_json(std::string("--filter ") + filter + " " + quote(good));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kGoodPrefixJsonl);
    }
}

TEST_F(QmJsonCliTest, RepeatableOptionsTakeOneValueEachBeforeTheTrace) {
    const std::string good = trace_file(good_prefix());
    // One matching filter is enough: '*destroyed' finds the event although 'media_channel_*' does
    // not. Had an option taken more than one value, the last filter would have swallowed the
    // trace's path.
    ToolRun r = qm_json("--filter '*destroyed' --plugin " + quote(QM_TEST_PLUGIN) +
                        " --filter 'media_channel_*' " + quote(good));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kGoodPrefixJsonl);
    // The pattern matches names that the plug-ins know but no event in this trace. That is an
    // empty result with status 0, unlike a filter that can match nothing, which is refused with
    // 64.
    r = qm_json("--filter 'media_channel_*' " + quote(good));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(QmJsonCliTest, LibraryMessagesAreReportedInTheToolsWordsAndCapped) {
    // Id 9 is never announced, so each of the 12 events gives one library message: 10 are shown
    // and the other 2 counted in a closing line.
    TraceBytes t = TraceBytes().header();
    for (uint64_t i = 0; i < 12; ++i) t.event(9, i, "x");
    const std::string path = trace_file(t);
    ToolRun r = qm_json(quote(path));
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        expected += "qm-json: " + path + ": data problem: got data for an event with an unknown id: 9\n";
    }
    expected += "qm-json: " + path + ": 2 more library messages not shown\n";
    EXPECT_EQ(r.err, expected);

    r = qm_json("--quiet " + quote(path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// The JSON library refuses to write a string that is not UTF-8.
bool is_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Names from the trace, library messages that quote them and the trace's
// own file name may hold any byte: every format still gives valid UTF-8, and
// valid JSON where it writes JSON, and the temporary beside the target goes.
TEST_F(QmJsonCliTest, OddNamesStillGiveValidOutputInEveryFormat) {
    // Bytes ff and fe do not occur in UTF-8, and c3 at the end lacks its second byte. c0 af is a
    // two-byte form of '/', and ed a0 80 encodes the surrogate U+D800; UTF-8 forbids both.
    const std::string names[] = {
        "with \"quotes\" and \\backslash\\",
        "control \x01\x02\x1f\n\t bytes",
        "invalid \xff\xfe utf-8 \xc3",
        "overlong \xc0\xaf and surrogate \xed\xa0\x80",
        "",
    };
    TraceBytes t = TraceBytes().header();
    uint32_t id = 0;
    // The comma makes ++id part of the loop's one statement: record and event share an id, and the
    // next name gets the next one, from 0 to 4.
    for (const std::string& name : names) t.id(id, name).event(id, 10 + id, "\x01\x02"), ++id;
    // Announcing an id again makes the library quote both names.
    t.id(2, "/castrelay/\xfe again");
    // The file's name carries an invalid byte, a control byte and a quote too, for the formats and
    // messages that repeat it.
    const std::string path = trace_file(t, "odd \xff\x01\".qmtb");

    ToolRun r = qm_json(quote(path));
    // Announcing an id twice is worth a message but is no fault in the trace, so the status stays
    // 0.
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
        // Asserted before parsing, because parse() throws on invalid input and would end the test
        // without showing the line.
        ASSERT_TRUE(nlohmann::json::accept(line)) << line;
        const auto j = nlohmann::json::parse(line);
        EXPECT_TRUE(j["name"].is_string());
        // The two payload bytes come out as hex digits, since no event of such a name is known to
        // decode them.
        EXPECT_EQ(j["raw"], "0102");
        ++count;
    }
    EXPECT_EQ(count, 5u);

    // How a format's output is checked: as one JSON value per line, as one JSON value, as UTF-8
    // alone, or as a page that is complete to its closing tag.
    enum class Kind { lines, document, text, page };
    const std::pair<const char*, Kind> formats[] = {
        {"jsonl", Kind::lines},     {"json", Kind::document}, {"flat", Kind::lines},
        {"chrome", Kind::document}, {"stats", Kind::text},    {"html", Kind::page},
    };
    for (const auto& [format, kind] : formats) {
        SCOPED_TRACE(format);
        const std::string out = dir_ + "/odd." + format;
        r = qm_json(std::string("--format ") + format + " -o " + quote(out) + " " + quote(path));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = read_file(out);
        EXPECT_TRUE(is_utf8(text));
        switch (kind) {
            case Kind::lines:
                for (std::istringstream in(text); std::getline(in, line);) {
                    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
                }
                break;
            case Kind::document:
                EXPECT_TRUE(nlohmann::json::accept(text)) << text;
                break;
            case Kind::text:
                break;
            case Kind::page:
                EXPECT_NE(text.find("</html>"), std::string::npos);
                break;
        }
        // A temporary's name starts with a dot; after a successful run none may remain beside the
        // target.
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            if (e.path().filename().string().front() == '.') left.push_back(e.path().filename());
        }
        EXPECT_EQ(left, std::vector<std::string>{});
    }
    // jq agrees.
    const std::string out = dir_ + "/odd.jsonl";
    EXPECT_EQ(std::system(("jq -e . " + quote(out) + " > /dev/null").c_str()), 0);
}

// Every occurrence of the JSON Lines output is in the timeline exactly once:
// as an instant, a journey step, or the begin or end of a slice.
// A record as the Chrome export writes it: integers that a double cannot
// hold are strings there.
nlohmann::json with_wide_integers_quoted(nlohmann::json v) {
    // 2^53 = 9007199254740992. Up to this size a double holds integers exactly; 9007199254740993
    // is the first that it cannot, and becomes the string "9007199254740993".
    constexpr uint64_t kExact = uint64_t{1} << 53;
    if (v.is_number_unsigned() && v.get<uint64_t>() > kExact) return std::to_string(v.get<uint64_t>());
    // is_number_integer() is true for unsigned numbers as well, so they are excluded here;
    // get<int64_t>() would turn a large one negative.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < -static_cast<int64_t>(kExact))
        return std::to_string(v.get<int64_t>());
    if (v.is_structured()) {
        // Replaces the members of arrays and objects in place, at any depth. v is a copy, so the
        // caller's record keeps its numbers.
        for (auto& item : v) item = with_wide_integers_quoted(item);
    }
    return v;
}

TEST_F(QmJsonCliTest, ChromeTimelineKeepsEveryOccurrenceOnce) {
    const std::string trace = dir_ + "/gen.qmtb";
    ASSERT_EQ(tracegen("--events 1500 --seed 3 -o " + quote(trace)).status, 0);
    ToolRun r = qm_json("--format chrome " + quote(trace));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    // The origin is written as a string because nanoseconds since an epoch can exceed what a
    // double holds exactly; times in the timeline are relative to it.
    const uint64_t origin = std::stoull(doc["otherData"]["ts_origin_ns"].get<std::string>());
    // From microseconds after the origin back to absolute nanoseconds: 1.5 is origin + 1500.
    // Rounding is needed because a decimal fraction is seldom exact in a double, and cutting it
    // off could lose a nanosecond.
    const auto ns = [&](double us) { return origin + static_cast<uint64_t>(std::llround(us * 1000.0)); };

    // Pairs of time and data text. A multiset keeps equal pairs apart, so an event that is written
    // twice shows as well as one that is lost.
    std::multiset<std::pair<uint64_t, std::string>> timeline;
    std::set<std::string> phases;
    for (const auto& e : doc["traceEvents"]) {
        const std::string ph = e["ph"];
        phases.insert(ph);
        // Metadata, counters and the three flow phases carry no occurrence of their own, so they
        // are left out of the comparison.
        if (ph == "M" || ph == "C" || ph == "s" || ph == "t" || ph == "f") continue;
        const auto& args = e["args"];
        // A slice with "begin" stands for up to two events: one at its start and, if it was
        // closed, one at start plus duration. Both records have to be taken out of its args.
        if (ph == "X" && args.contains("begin")) {
            timeline.emplace(ns(e["ts"]), args["begin"].dump());
            if (args.contains("end"))
                timeline.emplace(ns(e["ts"].get<double>() + e["dur"].get<double>()), args["end"].dump());
        } else {
            // Other entries hold one event, whose data is args itself, except that an unmatched
            // begin or end keeps it under "data".
            timeline.emplace(ns(e["ts"]), (args.contains("unmatched") ? args["data"] : args).dump());
        }
    }
    // Guards the comparison below: the generated trace must be varied enough to bring out all of
    // these phases, or some branch above would go untested.
    EXPECT_EQ(phases, (std::set<std::string>{"C", "M", "X", "I", "s", "t", "f"}));

    r = qm_json(quote(trace));
    std::multiset<std::pair<uint64_t, std::string>> lines_seen;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto j = nlohmann::json::parse(line);
        // The JSON Lines output has wide integers as numbers, so they are quoted first to match
        // the timeline. dump() writes an object's keys in sorted order, so the order in either
        // output does not matter.
        lines_seen.emplace(j["timestamp"].get<uint64_t>(), with_wide_integers_quoted(j["data"]).dump());
    }
    // One line per generated event; without this, two outputs that lack the same event would still
    // agree.
    EXPECT_EQ(lines_seen.size(), 1500u);
    EXPECT_EQ(timeline, lines_seen);
}

TEST_F(QmJsonCliTest, CommittedSampleConvertsCompletely) {
    const ToolRun r = qm_json(quote(QM_SAMPLE_TRACE));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::istringstream lines(r.out);
    std::string line;
    std::set<std::string> names;
    size_t count = 0;
    while (std::getline(lines, line)) {
        const auto j = nlohmann::json::parse(line);
        // An object means that the payload was decoded.
        EXPECT_TRUE(j["data"].is_object()) << line;
        names.insert(j["name"].get<std::string>());
        ++count;
    }
    EXPECT_EQ(count, 1000u);
    // The sample must hold each event of the catalogue at least once, so a new event calls for a
    // new sample.
    EXPECT_EQ(names.size(), catalogue::kEventCount) << "the sample lacks events: see AddingAnEvent";
}

TEST_F(QmJsonCliTest, StatsTableCountsEveryEvent) {
    const std::string trace = dir_ + "/gen.qmtb";
    ASSERT_EQ(tracegen("--events 1000 --seed 9 -o " + quote(trace)).status, 0);
    const ToolRun r = qm_json("--stats " + quote(trace));
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    // The heading is read apart from the rows, because the loop below expects a number at the
    // start of a line.
    EXPECT_EQ(line.substr(0, 16), "    events  no_d");
    size_t rows = 0;
    uint64_t sum = 0, total = 0;
    while (std::getline(lines, line)) {
        // The count is right-aligned in the first ten columns, the width of "    events"; stoull
        // skips the blanks before it.
        const uint64_t count = std::stoull(line.substr(0, 10));
        // The total is kept out of both sum and rows, so it is checked against the rows rather
        // than added to them.
        if (line.ends_with("(total)")) {
            total = count;
        } else {
            sum += count;
            ++rows;
        }
    }
    EXPECT_EQ(rows, catalogue::kEventCount) << "the writer leaves events out: see AddingAnEvent";
    EXPECT_EQ(sum, 1000u);
    EXPECT_EQ(total, 1000u);
}

// Safe output: the input is never the output, a failed run leaves the target
// as it was, and a malformed trace still delivers what came before the fault.
class QmJsonOutputTest : public QmJsonCliTest {
  protected:
    // The names in the scratch folder, except for the captured output of the runs themselves.
    // Names with a leading dot are included, so a temporary left behind makes a comparison fail.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            if (e.path().filename() != "stdout" && e.path().filename() != "stderr") {
                names.insert(e.path().filename());
            }
        }
        return names;
    }
};

TEST_F(QmJsonOutputTest, TheInputIsNeverTheOutput) {
    const std::string trace = trace_file(good_prefix());
    const std::string bytes = read_file(trace);
    // A hard link is the same file under an equally real name, and the symbolic link below
    // resolves to it. Comparing paths as text would miss both; the identity of the file has to
    // decide.
    ASSERT_EQ(::link(trace.c_str(), (dir_ + "/hard.qmtb").c_str()), 0);
    ASSERT_EQ(::symlink("t.qmtb", (dir_ + "/soft.qmtb").c_str()), 0);
    struct Case {
        // named is the output as the command line gives it, which is how the message has to show
        // it.
        std::string args, named;
    };
    // In the last case the input has no name at all: the file behind standard input is compared
    // with the target.
    const Case cases[] = {
        {quote(trace) + " -o " + quote(trace), trace},
        {quote(trace) + " -o " + quote(dir_ + "/hard.qmtb"), dir_ + "/hard.qmtb"},
        {quote(dir_ + "/soft.qmtb") + " -o " + quote(trace), trace},
        {"- -o " + quote(trace) + " < " + quote(trace), trace},

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = qm_json(c.args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.err, "qm-json: will not write " + c.named + ": it is the input\n");
        EXPECT_EQ(read_file(trace), bytes);
    }
    // The links are still there, and no refused run has left a temporary.
    EXPECT_EQ(listing(), (std::set<std::string>{"hard.qmtb", "soft.qmtb", "t.qmtb"}));
}

// Nor is any other file the run reads: the plug-ins and the timeline
// descriptions, named or found beside a plug-in. (Copies: a run that failed
// this would write over them.)
TEST_F(QmJsonOutputTest, NoFileTheRunReadsIsTheOutput) {
    const std::string trace = trace_file(good_prefix());
    // The two names share the stem libp, which is how the description is found beside the plug-in
    // when no --timeline names it.
    const std::string plugin = dir_ + "/libp.so", timeline = dir_ + "/libp.timeline.json";
    std::filesystem::copy_file(QM_TEST_PLUGIN, plugin);
    std::filesystem::copy_file(QM_TIMELINE_JSON, timeline);
    const std::string plugin_bytes = read_file(plugin), timeline_bytes = read_file(timeline);
    struct Case {
        std::string args, err;
    };
    const std::string with = "--plugin " + quote(plugin) + " ";
    const Case cases[] = {
        {with + "-o " + quote(plugin) + " " + quote(trace),
         "will not write " + plugin + ": it is the plug-in " + plugin},
        {with + "-f chrome --timeline " + quote(timeline) + " -o " + quote(timeline) + " " + quote(trace),
         "will not write " + timeline + ": it is the timeline description " + timeline},
        // The one found beside the plug-in, through a link.
        {with + "-f html -o " + quote(dir_ + "/link") + " " + quote(trace),
         "will not write " + dir_ + "/link: it is the timeline description " + timeline},
    };
    // The link has to exist before the first run, since the third case writes to it. Its message
    // names the link as the target and the description it leads to.
    ASSERT_EQ(::symlink(timeline.c_str(), (dir_ + "/link").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = qm_json(c.args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.err, "qm-json: " + c.err + "\n");
    }
    // The refusal must come before the target is opened for writing, which would already have
    // emptied it.
    EXPECT_EQ(read_file(plugin), plugin_bytes);
    EXPECT_EQ(read_file(timeline), timeline_bytes);
    EXPECT_EQ(listing(), (std::set<std::string>{"libp.so", "libp.timeline.json", "link", "t.qmtb"}));
}

// A format that writes a file of its own (the database) or its page once the
// traces are read (html) refuses what is not a regular file at once, rather
// than waiting on a FIFO that nobody reads or doing the work for a device.
// -o "" is no name.
TEST_F(QmJsonOutputTest, WhatCannotTakeTheOutputIsRefusedUpFront) {
    const std::string trace = trace_file(good_prefix());
    const std::string fifo = dir_ + "/fifo";
    // Opening a FIFO for writing blocks until someone reads it, so a run that got that far would
    // hang here instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string args;
        int status;
        std::string err;
    };
    const std::string page = "html needs a regular file (or standard output, without -o)\n";
    const Case cases[] = {
        {"-f html -o " + quote(fifo), 73, "qm-json: cannot create " + fifo + ": " + page},
        {"-f sqlite -o " + quote(fifo), 73,
         "qm-json: cannot create " + fifo + ": sqlite needs a regular file\n"},
        {"-f html -o /dev/full", 73, "qm-json: cannot create /dev/full: " + page},
        {"-f html -o " + quote(dir_), 73, "qm-json: cannot create " + dir_ + ": " + page},
        {"-o ''", 64, "qm-json: -o needs a file name: standard output is written without -o, or with -o -\n"},
        {"-f html -o ''", 64,
         "qm-json: -o needs a file name: standard output is written without -o, or with -o -\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = qm_json("-q " + c.args + " " + quote(trace) + " </dev/null");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // The FIFO is still in its place, and no temporary was made for a target that was refused.
    EXPECT_EQ(listing(), (std::set<std::string>{"fifo", "t.qmtb"}));
}

TEST_F(QmJsonOutputTest, TheTargetTakesTheOutputOnlyWhenItIsWorthKeeping) {
    const std::string out = dir_ + "/out.jsonl";
    // Complete: replaced.
    write_file(out, "old");
    ToolRun r = qm_json("-o " + quote(out) + " " + quote(trace_file(good_prefix())));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), kGoodPrefixJsonl);

    // Malformed trace: the events before the fault, under the target's name.
    write_file(out, "old");
    // Kind 9 is unknown, so the fault comes right after the good prefix. trace_file() writes over
    // the trace of the run before.
    r = qm_json("-o " + quote(out) + " " + quote(trace_file(good_prefix().u8(9))));
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(read_file(out), kGoodPrefixJsonl);

    // A read error: the target stays as it was, and the message says so.
    write_file(out, "old");
    // A folder can be opened as standard input, but reading it fails with EISDIR. That gives a
    // real read error without a special device.
    r = qm_json("-o " + quote(out) + " - < " + quote(dir_));
    EXPECT_EQ(r.status, 74);
    EXPECT_EQ(r.err,
              "qm-json: <stdin>: read error at offset 0: Is a directory; " + out + " is left as it was\n");
    EXPECT_EQ(read_file(out), "old");

    const std::string fresh = dir_ + "/fresh.jsonl";
    // With no earlier file there is nothing to leave as it was, so the message ends differently.
    r = qm_json("-o " + quote(fresh) + " - < " + quote(dir_));
    EXPECT_EQ(r.status, 74);
    EXPECT_TRUE(r.err.ends_with("; " + fresh + " is not created\n")) << r.err;
    // Neither fresh.jsonl nor a temporary exists after the two failed runs.
    EXPECT_EQ(listing(), (std::set<std::string>{"out.jsonl", "t.qmtb"}));
}

// Runs qm-json with its standard input from in_fd and its standard output to
// out_fd; returns the child's pid.
pid_t spawn(const std::vector<std::string>& args, int in_fd, int out_fd, const std::string& err_path) {
    // Unlike qm_json(), this returns while the child is running, so a test can feed it through a
    // pipe and send it signals. The caller still owns in_fd and out_fd and must collect the child
    // with wait_for().
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_fd, STDIN_FILENO);
        ::dup2(out_fd, STDOUT_FILENO);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, STDERR_FILENO);
        // The pointers lead into args, which lives until execv replaces the process. execv takes
        // char* but does not write to the texts, so the casts are harmless.
        std::vector<char*> argv{const_cast<char*>(QM_JSON_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QM_JSON_EXE, argv.data());
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The shell's way of telling an end by signal: SIGPIPE (13) gives 141, SIGTERM (15) gives 143
    // and SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Enough of one event to write much more JSON than the output buffer holds.
std::string events(size_t count) {
    TraceBytes t;
    // The explicit length of 4 keeps the NUL bytes of the payload. There is no header and no id
    // record, so the text must follow good_prefix() on the same stream. A record takes 17 + 4 = 21
    // bytes.
    for (size_t i = 0; i < count; ++i) t.event(0, i, std::string_view("\x07\x00\x00\x00", 4));
    return t.str();
}

TEST_F(QmJsonOutputTest, AFailedWriteStopsTheConversion) {
    // With SIGPIPE ignored (qm-json inherits that) writes to a closed pipe
    // fail instead of ending the process.
    struct sigaction ignore {
    }, old{};
    // The test itself needs this too: its own write to a child that has ended would otherwise kill
    // it. The former disposition is restored at the end.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    // A closed pipe ends the run quietly with the status of SIGPIPE, as a
    // shell pipeline expects, even with SIGPIPE ignored.
    struct Case {
        const char* what;
        // False leaves the output on the pipe that nobody reads.
        bool to_full_device;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"full disk", true, 74, "qm-json: cannot write /dev/full: No space left on device\n"},
        {"closed pipe", false, 128 + SIGPIPE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        // The read end is closed before the fork, because a copy inherited by the child would
        // count as a reader and its writes would not fail.
        ASSERT_EQ(::pipe(out), 0);
        ::close(out[0]);  // nobody reads the output
        std::vector<std::string> args{"-q"};
        if (c.to_full_device) args.insert(args.end(), {"-o", "/dev/full"});
        // After the fork the parent closes its copies of the child's ends. If it kept in[0], the
        // input pipe would still have a reader once the child is gone, and write() below would
        // block rather than give EPIPE.
        const pid_t pid = spawn(args, in[0], out[1], dir_ + "/stderr");
        ::close(in[0]);
        ::close(out[1]);
        // A chunk is 10000 records of 21 bytes, 210000 bytes, so the loop below ends after 80
        // chunks at the latest.
        const std::string head = good_prefix().str(), chunk = events(10000);
        // The prefix goes first, since it holds the header and announces the id that the chunks
        // use.
        ASSERT_EQ(::write(in[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
        // 16 MiB of trace if qm-json read it all; it must give up long before.
        size_t sent = 0;
        bool refused = false;
        while (sent < (size_t{16} << 20)) {
            // Blocks while the pipe is full and the child still reads. When the child has ended,
            // it fails with EPIPE, and that is the sign that the conversion stopped.
            if (::write(in[1], chunk.data(), chunk.size()) < 0) {
                refused = errno == EPIPE;
                break;
            }
            sent += chunk.size();
        }
        ::close(in[1]);
        EXPECT_TRUE(refused) << "qm-json read all " << sent << " bytes";
        EXPECT_EQ(wait_for(pid), c.status);
        EXPECT_EQ(read_file(dir_ + "/stderr"), c.err);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

// A failed write ends the conversion in every format, on one thread or
// eight: how much was converted shows in the library messages counted, one
// per occurrence of an id never announced. Formats that write only at the
// end (the statistics, the page) can only fail there; the page refuses a
// device at once (WhatCannotTakeTheOutputIsRefusedUpFront), so it fails on
// a file past the size limit.
TEST_F(QmJsonOutputTest, AFailedWriteStopsEveryFormatAtAnyJobs) {
    constexpr uint64_t kEvents = 200000;
    TraceBytes t = TraceBytes().header();
    for (uint64_t i = 0; i < kEvents; ++i) t.event(9, i, "x");
    const std::string trace = trace_file(t);
    // The number of library messages in a run, from a line like "199990 more library messages not
    // shown": the number starts after the last ": " before those words, and the 10 messages shown
    // are added, which gives 200000. Without such a line the result is 0, although up to 10 may
    // have been shown.
    const auto counted = [](const std::string& err) {
        const std::string more = "more library messages not shown";
        const size_t at = err.find(more);
        if (at == std::string::npos) return uint64_t{0};
        const size_t from = err.rfind(": ", at) + 2;
        return uint64_t{std::stoull(err.substr(from, at - from))} + 10;
    };
    const std::string ends_in_stats = "qm-json: cannot write /dev/full: No space left on device\n";
    for (const char* format : {"jsonl", "json", "flat", "chrome", "stats", "html"}) {
        for (const char* jobs : {"1", "8"}) {
            SCOPED_TRACE(std::string(format) + " -j " + jobs);
            const bool at_the_end = format == std::string("stats") || format == std::string("html");
            const std::string target =
                format == std::string("html") ? quote(dir_ + "/page.html") : "/dev/full";
            // A page past 4 KiB (the messages are less) is refused by the
            // size limit with EFBIG, SIGXFSZ ignored as a shell's trap can
            // leave it.
            const std::string limit = format == std::string("html") ? "trap '' XFSZ; ulimit -f 8; " : "";
            const std::string err = dir_ + "/err";
            const std::string cmd = limit + quote(QM_JSON_EXE) + " --format " + format + " -j " + jobs +
                                    " --chunk-bytes 4096 -o " + target + " " + quote(trace) + " 2>" +
                                    quote(err);
            // The parts of cmd are quoted for bash, and the whole once more for the shell that
            // std::system starts.
            const int raw = std::system(("bash -c " + quote(cmd)).c_str());
            ASSERT_TRUE(WIFEXITED(raw)) << raw;
            EXPECT_EQ(WEXITSTATUS(raw), 74);
            const std::string message = read_file(err);
            if (at_the_end) {
                // These formats read the whole trace before they write, so each of the 200000
                // events has been counted.
                EXPECT_EQ(counted(message), kEvents);
                EXPECT_TRUE(message.ends_with(format == std::string("html")
                                                  ? "cannot write " + dir_ + "/page.html: File too large; " +
                                                        dir_ + "/page.html is not created\n"
                                                  : ends_in_stats))
                    << message;
            } else {
                // A tenth is 20000 events. At 17 + 1 bytes each that is 360000 bytes, about 88
                // times the 4096 given to --chunk-bytes, which leaves eight threads room to have
                // worked ahead when the write fails.
                EXPECT_LT(counted(message), kEvents / 10) << message;
                EXPECT_TRUE(message.ends_with(ends_in_stats)) << message;
            }
        }
    }
    // The page was not created and no run left a temporary; err is the test's own file.
    EXPECT_EQ(listing(), (std::set<std::string>{"t.qmtb", "err"}));
}

// Standard error into a pipe whose reader has gone ends the run as SIGPIPE
// does, and the temporary beside the target goes with it.
TEST_F(QmJsonOutputTest, AClosedStandardErrorLeavesNoTemporary) {
    TraceBytes t = TraceBytes().header();
    for (uint64_t i = 0; i < 100; ++i) t.event(9, i, "x");  // a library message each
    const std::string trace = trace_file(t);
    int err[2];
    // Closed before the fork, as the output pipe was above, so that the child does not hold a read
    // end itself.
    ASSERT_EQ(::pipe(err), 0);
    ::close(err[0]);  // nobody reads standard error
    const std::string out = dir_ + "/out.jsonl";
    // Forked by hand because spawn() sends standard error to a file, while here it has to be the
    // broken pipe.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it
        ::execl(QM_JSON_EXE, QM_JSON_EXE, "-o", out.c_str(), trace.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(err[1]);
    EXPECT_EQ(wait_for(pid), 128 + SIGPIPE);
    // Neither the target nor its temporary exists.
    EXPECT_EQ(listing(), std::set<std::string>{"t.qmtb"});
}

// After SIGKILL nothing of the run can clean up: the next run on the same
// target removes what it left and says so.
TEST_F(QmJsonOutputTest, TheNextRunRemovesWhatAKilledRunLeft) {
    const std::string out = dir_ + "/out.jsonl";
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const int null = ::open("/dev/null", O_WRONLY);
    // The trace comes through the pipe, whose write end stays open until the child has been
    // killed: the run cannot finish by itself, and the scratch folder stays empty until it makes
    // its temporary.
    const pid_t pid = spawn({"-q", "-o", out}, in[0], null, dir_ + "/stderr");
    ::close(in[0]);
    ::close(null);
    const std::string head = good_prefix().str();
    ASSERT_EQ(::write(in[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // Waits up to 2000 times 5 ms, about 10 seconds, for the temporary to appear.
    for (int i = 0; i < 2000 && listing().empty(); ++i) ::usleep(5000);
    ASSERT_EQ(listing().size(), 1u);
    // Kept, because the next run must name this very file in its message.
    const std::string left = *listing().begin();
    ::kill(pid, SIGKILL);
    EXPECT_EQ(wait_for(pid), 128 + SIGKILL);
    ::close(in[1]);
    // The target was not created, and the temporary is still there for the next run to find.
    EXPECT_EQ(listing(), std::set<std::string>{left});

    const ToolRun r = qm_json("-o " + quote(out) + " " + quote(trace_file(good_prefix())));
    EXPECT_EQ(r.status, 0);
    // Removing the leftover is reported on standard error, but the run counts as a success.
    EXPECT_EQ(r.err, "qm-json: removed " + dir_ + "/" + left + ", a temporary that an earlier run on " + out +
                         " left behind\n");
    EXPECT_EQ(read_file(out), kGoodPrefixJsonl);
    EXPECT_EQ(listing(), (std::set<std::string>{"out.jsonl", "t.qmtb"}));
}

TEST_F(QmJsonOutputTest, AnInterruptedRunLeavesTheTargetAsItWas) {
    const std::string out = dir_ + "/out.jsonl";
    write_file(out, "old");
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const int null = ::open("/dev/null", O_WRONLY);
    // As above, the open pipe keeps the run from finishing before the signal arrives. Here the
    // target exists already, so the temporary is the second name in the folder.
    const pid_t pid = spawn({"-q", "-o", out}, in[0], null, dir_ + "/stderr");
    ::close(in[0]);
    ::close(null);
    const std::string head = good_prefix().str();
    ASSERT_EQ(::write(in[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The temporary beside the target shows that the run has begun.
    for (int i = 0; i < 2000 && listing().size() < 2; ++i) ::usleep(5000);
    EXPECT_EQ(listing().size(), 2u);
    ::kill(pid, SIGTERM);
    // wait_for() gives 143 for an end by SIGTERM and also for a plain exit with 143; the test
    // accepts either.
    EXPECT_EQ(wait_for(pid), 128 + SIGTERM);
    ::close(in[1]);
    EXPECT_EQ(read_file(out), "old");
    // Unlike SIGKILL, SIGTERM leaves the run a chance to remove its temporary, and it must use it.
    EXPECT_EQ(listing(), std::set<std::string>{"out.jsonl"});
}

TEST_F(QmJsonCliTest, WhatGoesToStandardErrorCannotDriveTheTerminal) {
    TraceBytes t = TraceBytes().header();
    // The names hold sequences that set a terminal's title and clear its screen, then the control
    // character U+009B as UTF-8 and as a bare byte. Announcing id 1 twice makes the library quote
    // both names.
    t.id(1, "/castrelay/\x1b]0;owned\x07title").id(1, "\x1b[2J\xc2\x9b\x9b\xff");
    const std::string path = trace_file(t, "esc\x1b[1m.qmtb");
    ToolRun r = qm_json(quote(path));
    EXPECT_EQ(r.status, 0);
    // Control and invalid bytes appear as \xNN in lower case, in the file's path as in the
    // library's text; printable characters stay as they are.
    EXPECT_EQ(r.err,
              "qm-json: " + dir_ +
                  "/esc\\x1b[1m.qmtb: data problem: got event id 1 for the '\\x1b[2J\\xc2\\x9b\\x9b\\xff' "
                  "event, but the id was already assigned to '/castrelay/\\x1b]0;owned\\x07title'\n");

    r = qm_json(quote(dir_ + "/missing\x07.qmtb"));
    EXPECT_EQ(r.status, 66);
    EXPECT_EQ(r.err, "qm-json: cannot open " + dir_ + "/missing\\x07.qmtb: No such file or directory\n");

    r = qm_json("--format $'\\x1b[2J'");
    EXPECT_EQ(r.status, 64);
    // The message may word the bad value as it likes, but no raw escape byte may get through.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

TEST_F(QmJsonCliTest, NumbersAndInputsAreCheckedUpFront) {
    const std::string good = trace_file(good_prefix());
    struct Case {
        std::string args;
        int status;
        std::string err_start;
    };
    const std::string max_id = "qm-json: --max-id: must be a ";
    const std::string jobs = "qm-json: --jobs: a decimal number of threads from 1 to 64 is needed, not '";
    // Id 9 tells the readings of 010 apart: read as octal 8 it would end in 65, read as decimal 10
    // in 0. The expected 64 shows that the number itself is refused.
    const std::string id_9 = trace_file(good_prefix().id(9, "/castrelay/x"), "id9.qmtb");
    const Case cases[] = {
        // Decimal only, in our words: CLI11 alone reads 010 as 8 and 08 not at
        // all, so a leading zero is refused.
        {"-j 08 " + quote(good), 64, jobs + "08'\n"},
        {"-j 010 " + quote(good), 64, jobs + "010'\n"},
        {"-j 0100 " + quote(good), 64, jobs + "0100'\n"},
        {"--max-id 010 " + quote(id_9), 64, max_id + "decimal number from 0 to "},
        {"--max-id 8 " + quote(id_9), 65,
         "qm-json: " + id_9 + ": id 9 over the limit 8 in id record at offset 93\n"},
        {"--chunk-bytes 08 " + quote(good), 64, "qm-json: "},
        {"--max-id '' " + quote(good), 64, max_id},
        {"--max-id -1 " + quote(good), 64, max_id},
        {"--max-id 4294967295 " + quote(good), 64, max_id},
        {"--max-id 1e3 " + quote(good), 64, max_id},
        {"--no-such-option " + quote(good), 64,
         "qm-json: The following argument was not expected: --no-such-option"},
        // A folder names the traces in it: it has none.
        {quote(dir_ + "/empty"), 66, "qm-json: no trace (*.qmtb) in " + dir_ + "/empty\n"},
    };
    // The folder must exist before the last case runs; a missing one would be reported as an input
    // that cannot be opened.
    ASSERT_EQ(std::system(("mkdir -p " + quote(dir_ + "/empty")).c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = qm_json(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start);
        if (c.err_start.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
    const ToolRun help = qm_json("--help");
    EXPECT_NE(help.out.find("16 bytes of memory per id"), std::string::npos);
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
namespace {

TEST(QmJsonTimelineOption, AnUnusableDescriptionStopsBeforeAnythingIsWritten) {
    const std::string dir = scratch_dir();
    write_file(dir + "/bad.json", "{\"format\": 1");
    write_file(dir + "/other.json", "{\"format\": 7}");
    // A well-formed description that still cannot be used: '.' becomes '_' in a column name, so
    // the fields a.b and a_b would share the column a_b.
    write_file(dir + "/clash.json", R"({"format": 1, "provider": "p", "stages": ["a"],
        "events": {"/p/x": {"stage": "a", "short_name": "x", "fields": [["a.b", "u32"], ["a_b", "u32"]]}}})");
    // /dev/zero has no end, so that case finishes only because reading stops at the size limit.
    const std::pair<std::string, std::string> cases[] = {
        {dir + "/missing.json", dir + "/missing.json: cannot be read"},
        {dir + "/other.json", dir + "/other.json: unknown timeline format 7"},
        {dir + "/clash.json",
         dir +
             "/clash.json: event /p/x has the field 'a.b' and the field 'a_b', which make one column 'a_b'"},
        {"/dev/zero", "/dev/zero: larger than the 16 MiB a description may hold"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file);
        const ToolRun r =
            run_tool(QM_JSON_EXE, "-f chrome --timeline " + quote(file) + " " + quote(QM_SAMPLE_TRACE), dir);
        // 78 is the status for a bad configuration, distinct from 66 for a trace that cannot be
        // opened.
        EXPECT_EQ(r.status, 78);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qm-json: timeline description " + message + "\n");
    }
    // Kept out of the table because the message goes on in the JSON library's own words, so only
    // its beginning can be compared.
    const ToolRun r = run_tool(
        QM_JSON_EXE, "-f chrome --timeline " + quote(dir + "/bad.json") + " " + quote(QM_SAMPLE_TRACE), dir);
    EXPECT_EQ(r.status, 78);
    // rfind with position 0 tests for a prefix: it gives 0 on a match at the very start and npos
    // otherwise.
    EXPECT_EQ(
        r.err.rfind("qm-json: timeline description " + dir + "/bad.json: [json.exception.parse_error", 0), 0u)
        << r.err;
}

}  // namespace
}  // namespace qm::test
