// qm-json -j N against -j 1: the same bytes on standard output (or in the
// database), the same bytes on standard error and the same exit status, in
// every format, on traces that make chunk boundaries matter: timelines that
// run through the whole trace, ids announced again, unknown ids, payloads
// that do not decode, more library messages than are shown, and faults.
// Small chunks (--chunk-bytes) give every trace many of them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "castrelay-tracegen/scenario.h"
#include "castrelay-tracegen/trace_builder.h"
#include "castrelay_encoders.h"
#include "qm-json/cli/id_memory.h"
#include "tool_runner.h"
#include "trace_bytes.h"
#include "trace_file/trace_writer.h"

namespace qm::test {
namespace {

using castrelay::tracegen::TraceBuilder;
using castrelay::tracegen::write_scenario;

std::vector<uint8_t> generated_trace() {
    trace::TraceWriter w;
    w.write_header();
    TraceBuilder b(w);
    write_scenario(b, 20000, 7);
    return w.bytes();
}

// Stretches of the writer's scenario between occurrences that the library
// complains about or that do not decode: unknown ids (one burst longer than
// the cap on shown messages), payloads too short for their event, names
// without a descriptor.
std::vector<uint8_t> troubled_trace() {
    trace::TraceWriter w;
    w.write_header();
    TraceBuilder b(w);
    b.reserve_id(900);
    b.reserve_id(901);
    const uint8_t short_payload[] = {1, 2, 3};
    const uint8_t no_payload[1] = {};
    uint64_t t = 5'000'000;
    for (uint64_t round = 0; round < 6; ++round) {
        write_scenario(b, 400, round);
        b.write_unannounced(900, t += 10, short_payload);
        b.write_named(kDestroyed, t += 10, short_payload);
        b.write_named("/castrelay/no_such_event", t += 10, short_payload);
        b.write_named("/elsewhere/event", t += 10, std::span(no_payload, 0));
        if (round == 3) {
            for (int i = 0; i < 25; ++i) b.write_unannounced(901, t += 10, short_payload);
        }
    }
    return w.bytes();
}

// Ids announced again between stretches of occurrences: with the same name,
// with another event's name and with a name that has no descriptor, so
// that the same id stands for different events in different chunks.
std::vector<uint8_t> reannounced_trace() {
    trace::TraceWriter w;
    w.write_header();
    TraceBuilder b(w);
    write_scenario(b, 1000, 11);
    const uint8_t session[4] = {7, 0, 0, 0};
    const uint8_t volume[8] = {7, 0, 0, 0, 0, 0, 0x80, 0x3f};
    const char* const names[] = {"/castrelay/network_session_destroyed",
                                 "/castrelay/network_session_destroyed", "/castrelay/audio_volume_changed",
                                 "/castrelay/renamed_away", "/castrelay/network_session_destroyed"};
    uint64_t t = 9'000'000;
    for (uint64_t round = 0; round < 30; ++round) {
        w.write_id(700, names[round % 5]);
        if (round % 7 == 3) w.write_id(3, names[(round / 7) % 5]);  // an id the scenario gave a name
        for (int i = 0; i < 20; ++i) {
            w.write_event(700, t += 10, i % 2 == 0 ? std::span<const uint8_t>(session) : volume);
            w.write_event(3, t += 10, session);
        }
    }
    w.write_id(700, "/castrelay/network_session_destroyed");
    TraceBuilder more(w);  // its own ids from 0 again: every name announced anew
    write_scenario(more, 1000, 12);
    return w.bytes();
}

// The generated trace cut inside a record, and one whose records end in a
// kind byte that is none.
std::vector<uint8_t> truncated_trace() {
    std::vector<uint8_t> bytes = generated_trace();
    bytes.resize(bytes.size() * 3 / 5);
    return bytes;
}

std::vector<uint8_t> bad_kind_trace() {
    trace::TraceWriter w;
    w.write_header();
    TraceBuilder b(w);
    write_scenario(b, 2000, 5);
    std::vector<uint8_t> bytes = w.bytes();
    bytes.push_back(9);
    return bytes;
}

std::vector<uint8_t> bad_header_trace() { return TraceBytes().raw("QMTB").u16(2).u16(0).bytes(); }

struct TraceCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    int status;            // of every run
    const char* err_part;  // what the fixture must make standard error say
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

const TraceCase kTraces[] = {
    {"generated", &generated_trace, 0, ""},
    {"troubled", &troubled_trace, 0, "more library messages not shown"},
    {"reannounced", &reannounced_trace, 0, "but the id was already assigned to"},
    {"truncated", &truncated_trace, 65, ": truncated "},
    {"bad_kind", &bad_kind_trace, 65, ": unknown record kind 9 at offset "},
    {"bad_header", &bad_header_trace, 65, ": unsupported version 2 at offset 4"},
};

// Every format, with and without filters.
const char* const kFormats[] = {
    "",
    "--format json",
    "--flat",
    "--flat --exact-ints-as-strings",
    "--stats",
    "--format chrome",
    "--filter '*video*'",
    "--format json --filter '*audio*' --filter '*session_destroyed'",
    "--format json --filter 'audio_sink_clock_drift_update'",
    "--flat --filter '*decoder*'",
    "--stats --filter '*audio*'",
    "--format chrome --filter '*video*'",
    "--format chrome --no-timeline",
};

// Thread counts, each with a chunk size: 1 byte makes every record a chunk
// of its own.
struct Split {
    int jobs;
    int chunk_bytes;
};
const Split kSplits[] = {{2, 4096}, {3, 1}, {8, 1500}};

class ParallelConvertTest : public ::testing::TestWithParam<TraceCase> {
  protected:
    void SetUp() override {
        dir_ = scratch_dir();
        trace_ = dir_ + "/" + GetParam().name + ".qmtb";
        const std::vector<uint8_t> bytes = GetParam().make();
        write_file(trace_, std::string(bytes.begin(), bytes.end()));
        // Records as chunks of their own only where that stays quick.
        small_ = bytes.size() < 200'000;
    }

    ToolRun qm_json(const std::string& args) {
        return run_tool(QM_JSON_EXE, args + " " + quote(trace_), dir_);
    }

    static std::string with_jobs(const Split& s) {
        return "-j " + std::to_string(s.jobs) + " --chunk-bytes " + std::to_string(s.chunk_bytes);
    }
    bool skipped(const Split& s) const { return s.chunk_bytes == 1 && !small_; }

    std::string dir_;
    std::string trace_;
    bool small_ = false;
};

TEST_P(ParallelConvertTest, EveryFormatIsTheSameOnAnyNumberOfThreads) {
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const ToolRun one = qm_json(std::string("-j 1 ") + format);
        EXPECT_EQ(one.status, GetParam().status) << one.err;
        EXPECT_NE(one.err.find(GetParam().err_part), std::string::npos) << one.err;
        for (const Split& split : kSplits) {
            if (skipped(split)) continue;
            SCOPED_TRACE(with_jobs(split));
            const ToolRun many = qm_json(with_jobs(split) + " " + format);
            EXPECT_EQ(many.status, one.status);
            EXPECT_TRUE(many.out == one.out) << "standard output differs";
            EXPECT_EQ(many.err, one.err);
        }
    }
}

// The formats written to a file of their own: the database, the html page
// (which gathers the library's messages too) and the page of a trace
// compared with itself.
TEST_P(ParallelConvertTest, TheDatabaseAndThePageAreTheSameOnAnyNumberOfThreads) {
    const char* const formats[] = {"--format sqlite", "--format html", "--compare " /* the trace twice */};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        std::string args = format;
        if (args == "--compare ") args += quote(trace_);
        const std::string one_file = dir_ + "/one.out";
        const ToolRun one = qm_json("-j 1 -o " + quote(one_file) + " " + args);
        EXPECT_EQ(one.status, GetParam().status) << one.err;
        const std::string expected = read_file(one_file);
        ASSERT_FALSE(expected.empty());
        for (const Split& split : {kSplits[0], kSplits[2]}) {
            SCOPED_TRACE(with_jobs(split));
            const std::string file = dir_ + "/many.out";
            const ToolRun many = qm_json(with_jobs(split) + " -o " + quote(file) + " " + args);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.err, one.err);
            EXPECT_TRUE(read_file(file) == expected) << "the files differ";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Traces, ParallelConvertTest, ::testing::ValuesIn(kTraces),
                         [](const auto& info) { return std::string(info.param.name); });

// A plug-in loaded twice registers every name twice: the iterator says so
// once per name at registration, which a parallel run must show once, not
// once per chunk. The lines hold descriptor addresses, which differ from
// run to run.
TEST(ParallelConvert, RegistrationMessagesAppearOnce) {
    const std::string dir = scratch_dir();
    const std::string trace = dir + "/t.qmtb";
    trace::TraceWriter w;
    w.write_header();
    TraceBuilder b(w);
    write_scenario(b, 3000, 2);
    write_file(trace, std::string(w.bytes().begin(), w.bytes().end()));
    const std::string twice =
        "--plugin " + quote(QM_TEST_PLUGIN) + " --plugin " + quote(QM_TEST_PLUGIN) + " ";
    const std::regex address("0x[0-9a-f]+");

    const ToolRun one = run_tool(QM_JSON_EXE, twice + "-j 1 " + quote(trace), dir);
    ASSERT_EQ(one.status, 0);
    ASSERT_NE(one.err.find("attempting to register event"), std::string::npos);
    const ToolRun many = run_tool(QM_JSON_EXE, twice + "-j 4 --chunk-bytes 2000 " + quote(trace), dir);
    EXPECT_EQ(many.status, 0);
    EXPECT_TRUE(many.out == one.out);
    EXPECT_EQ(std::regex_replace(many.err, address, "@"), std::regex_replace(one.err, address, "@"));
}

// A write that fails ends every run alike: each stops at its first failed
// write, with the same status and the same last line. The library's messages
// before it are those of what was converted up to there, in order: how far
// that is depends on how the output was cut into writes.
TEST(ParallelConvert, WriteErrorsEndAlike) {
    const std::string dir = scratch_dir();
    const std::string trace = dir + "/t.qmtb";
    const std::vector<uint8_t> bytes = troubled_trace();
    write_file(trace, std::string(bytes.begin(), bytes.end()));
    const auto lines = [](const std::string& text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    };
    for (const char* format : {"", "--format json", "--stats", "--format chrome"}) {
        SCOPED_TRACE(format);
        const ToolRun whole = run_tool(QM_JSON_EXE, "-j 1 " + std::string(format) + " " + quote(trace), dir);
        std::vector<std::string> messages = lines(whole.err);
        const std::string args = std::string(format) + " -o /dev/full " + quote(trace);
        for (const char* jobs : {"-j 1 ", "-j 3 --chunk-bytes 2000 "}) {
            SCOPED_TRACE(jobs);
            const ToolRun r = run_tool(QM_JSON_EXE, jobs + args, dir);
            EXPECT_EQ(r.status, 74);
            std::vector<std::string> got = lines(r.err);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back(), "qm-json: cannot write /dev/full: No space left on device");
            got.pop_back();
            // The count of messages not shown may differ; the shown ones are
            // the first of the whole run's.
            if (!got.empty() && got.back().find("more library messages not shown") != std::string::npos) {
                got.pop_back();
            }
            ASSERT_LE(got.size(), messages.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), messages.begin()));
        }
    }
}

// Runs qm-json with at most kib KiB of address space.
ToolRun run_limited(uint64_t kib, const std::string& args, const std::string& dir) {
    const std::string cmd = "ulimit -v " + std::to_string(kib) + "; " + quote(QM_JSON_EXE) + " " + args +
                            " >" + quote(dir + "/out") + " 2>" + quote(dir + "/err");
    const int raw = std::system(("bash -c " + quote(cmd)).c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(dir + "/out");
    r.err = read_file(dir + "/err");
    return r;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_SKIP_UNDER_ADDRESS_LIMIT() \
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit leaves"
#else
#define QM_SKIP_UNDER_ADDRESS_LIMIT() (void)0
#endif

// A trace announcing a high id makes every iterator's id maps large: under a
// limit on the address space, -j 8 shares what one pass may take, so it
// gives one pass's output; where even one iterator's maps cannot grow, the
// run fails instead of writing the id's occurrences as never announced.
TEST(ParallelConvert, IdMapsPastTheMemoryShareItOrFailTheRun) {
    QM_SKIP_UNDER_ADDRESS_LIMIT();
    if (json::cli::highest_affordable_id() < (1u << 26)) GTEST_SKIP() << "too little memory for --max-id";
    const std::string dir = scratch_dir();
    const auto high_id_trace = [&](uint32_t id) {
        TraceBytes t = TraceBytes().header().id(id, kDestroyed);
        for (uint32_t i = 0; i < 20000; ++i) t.event(id, i, std::string_view("\x07\x00\x00\x00", 4));
        const std::string path = dir + "/id" + std::to_string(id) + ".qmtb";
        write_file(path, t.str());
        return path;
    };

    // Two maps of 2^25 pointers: 512 MB an iterator, 4 GB for eight, under
    // a limit of 1.5 GB.
    const std::string shared = high_id_trace((1u << 25) - 1);
    const ToolRun one = run_limited(1500000, "--max-id 67108863 -j 1 " + quote(shared), dir);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "");
    const ToolRun eight =
        run_limited(1500000, "--max-id 67108863 -j 8 --chunk-bytes 4096 " + quote(shared), dir);
    EXPECT_EQ(eight.status, 0);
    EXPECT_EQ(eight.err, "");
    EXPECT_TRUE(eight.out == one.out) << "-j 8 differs from -j 1";

    // 2^26 pointers a map: more than a limit of 400 MB leaves one iterator.
    const std::string past = high_id_trace((1u << 26) - 1);
    const std::string out = dir + "/past.jsonl";
    ToolRun r = run_limited(400000, "-q --max-id 67108863 -j 1 -o " + quote(out) + " " + quote(past), dir);
    EXPECT_EQ(r.status, 70);
    EXPECT_EQ(r.err,
              "qm-json: the plug-in ran out of memory binding event ids (1), so the output would lack "
              "their names; " +
                  out + " is not created\n");
    // Eight threads may not even start there: a failure all the same.
    r = run_limited(400000, "-q --max-id 67108863 -j 8 -o " + quote(out) + " " + quote(past), dir);
    EXPECT_TRUE(r.status == 70 || r.status == 74) << r.status << " " << r.err;
    EXPECT_TRUE(r.err.starts_with("qm-json: ")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// When memory runs out for the threads themselves, the run fails with a
// message of its own (70, or 74 where the reading had to stop), or it gives
// one pass's output: never an abort, never a target or a temporary left.
TEST(ParallelConvert, ThreadsWithoutMemoryFailTheRunCleanly) {
    QM_SKIP_UNDER_ADDRESS_LIMIT();
    const std::string dir = scratch_dir();
    const std::string trace = dir + "/t.qmtb";
    write_file(trace, std::string(reinterpret_cast<const char*>(generated_trace().data()),
                                  generated_trace().size()));
    const ToolRun one = run_tool(QM_JSON_EXE, "-j 1 " + quote(trace), dir);
    ASSERT_EQ(one.status, 0);
    const std::string out = dir + "/out.jsonl";
    for (const uint64_t kib : {100000, 200000, 300000}) {
        for (const char* jobs : {"8", "64"}) {
            SCOPED_TRACE(std::to_string(kib) + " KiB, -j " + jobs);
            const ToolRun r = run_limited(
                kib, "-j " + std::string(jobs) + " --chunk-bytes 4096 -o " + quote(out) + " " + quote(trace),
                dir);
            if (r.status == 0) {
                EXPECT_EQ(read_file(out), one.out);
            } else {
                EXPECT_TRUE(r.status == 70 || r.status == 74) << r.status;
                EXPECT_TRUE(r.err.starts_with("qm-json: ")) << r.err;
                EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
                EXPECT_FALSE(std::filesystem::exists(out));
            }
            std::filesystem::remove(out);
            for (const auto& e : std::filesystem::directory_iterator(dir)) {
                EXPECT_NE(e.path().filename().string().front(), '.') << "a temporary is left";
            }
        }
    }
}

TEST(ParallelConvert, JobsOutsideTheRangeAreAUsageError) {
    const std::string dir = scratch_dir();
    const std::string trace = dir + "/t.qmtb";
    write_file(trace, TraceBytes().header().str());
    // A leading zero is refused: read as octal, 010 would be 8 threads.
    for (const char* jobs : {"0", "-1", "''", "abc", "2x", "1.5", "65", "4294967297", "010", "08", "00"}) {
        SCOPED_TRACE(jobs);
        const ToolRun r = run_tool(QM_JSON_EXE, std::string("-j ") + jobs + " " + quote(trace), dir);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--jobs: a decimal number of threads from 1 to 64 is needed"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(run_tool(QM_JSON_EXE, "--jobs=64 " + quote(trace), dir).status, 0);
}

// Standard input is read in one pass whatever -j says.
TEST(ParallelConvert, StandardInputGivesTheFilesOutput) {
    const std::string dir = scratch_dir();
    const std::string trace = dir + "/t.qmtb";
    trace::TraceWriter w;
    w.write_header();
    TraceBuilder b(w);
    write_scenario(b, 2000, 4);
    write_file(trace, std::string(w.bytes().begin(), w.bytes().end()));
    const ToolRun file = run_tool(QM_JSON_EXE, "-j 1 " + quote(trace), dir);
    const ToolRun piped = run_tool(QM_JSON_EXE, "-j 4 --chunk-bytes 1000 < " + quote(trace), dir);
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out == file.out);
}

}  // namespace
}  // namespace qm::test
