// qm-json --format health as a CI job runs it, on a generated trace: one
// JSON document with exact integers, --check that passes (exit 0) and fails
// (exit 1, each failed check and its value said), a figure that does not
// exist (exit 64, with the names), --check refused with another format, a
// trace that ends in a fault, and the same document on any number of
// threads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tool_runner.h"
#include "trace_bytes.h"

namespace qm::test {
namespace {

// Drives the built qm-json tool as a separate process and judges it by exit status, standard
// output and standard error. One trace is generated before the first test and shared through
// static pointers, so tests read it and leave it unchanged; the fault test writes a file of its
// own. Tests that need reference figures take them from a first plain run through document() and
// build their thresholds from what it returns. The rest hand arguments to qm_json() and look at
// the result directly.
class HealthCliTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(scratch_dir());
        trace_ = new std::string(*dir_ + "/generated.qmtb");
        // The tests lean on what this event count and seed produce: 3000 occurrences, two sessions
        // and the device, more than 5 dropped frames, a p99 below 80000 us. Other arguments may
        // break their expectations.
        ASSERT_EQ(run_tool(QM_TRACEGEN_EXE, "--events 3000 --seed 4 -o " + quote(*trace_), *dir_).status, 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete trace_;
    }
    static ToolRun qm_json(const std::string& args) { return run_tool(QM_JSON_EXE, args, *dir_); }
    // Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function.
    // If the output is not JSON, parse throws and the calling test fails.
    static nlohmann::json document() {
        const ToolRun r = qm_json("--format health -q " + quote(*trace_));
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }

    // Null until SetUpTestSuite has run, so qm_json() and document() can be called only from
    // inside this suite's tests.
    static inline std::string* dir_ = nullptr;
    static inline std::string* trace_ = nullptr;
};

TEST_F(HealthCliTest, OneDocumentOfExactFiguresForTheTraceAndEachSession) {
    const nlohmann::json doc = document();
    EXPECT_EQ(doc["format"], 1);
    EXPECT_EQ(doc["trace"], *trace_);
    EXPECT_EQ(doc["complete"], true);
    EXPECT_EQ(doc["occurrences"], 3000);
    ASSERT_TRUE(doc["figures"].is_object());
    // Equal sizes tie the two objects together: a figure added without its definition fails here.
    ASSERT_EQ(doc["figures"].size(), doc["definitions"].size());
    for (const char* count : {"video.frames_displayed", "video.frames_dropped", "audio.packets_played",
                              "errors", "flushes", "seeks", "video.e2e_count"}) {
        SCOPED_TRACE(count);
        // nlohmann parses a number as unsigned only when it is written without sign, fraction or
        // exponent, so a count printed as 12.0 would fail.
        EXPECT_TRUE(doc["figures"][count].is_number_unsigned());
        EXPECT_GT(doc["figures"][count].get<uint64_t>(), 0u);
        // The whole trace is its sessions' sum.
        uint64_t sum = 0;
        // Holds because this trace has few enough sessions to be listed in full; a session counted
        // only in the trace's figures would leave the sum short.
        for (const auto& s : doc["sessions"]) sum += s["figures"][count].get<uint64_t>();
        EXPECT_EQ(doc["figures"][count], sum);
    }
    EXPECT_EQ(doc["definitions"]["video.e2e_p99_us"]["unit"], "us");
    EXPECT_EQ(doc["definitions"]["video.frames_dropped"]["from"], "rate frames_dropped");
    EXPECT_EQ(doc["sessions"].size(), 3u) << "two sessions and the device";
}

TEST_F(HealthCliTest, ChecksPassAndFailWithTheirValues) {
    const nlohmann::json doc = document();
    const uint64_t dropped = doc["figures"]["video.frames_dropped"];
    const uint64_t p99 = doc["figures"]["video.e2e_p99_us"];

    // The first limit is the measured value itself, so it also shows that <= accepts equality. The
    // single quotes keep each expression one argument, with its spaces and its < sign.
    const ToolRun pass =
        qm_json("--format health -q --check 'video.frames_dropped <= " + std::to_string(dropped) +
                "' --check 'video.e2e_p99_us < 80000' " + quote(*trace_));
    EXPECT_EQ(pass.status, 0) << pass.err;
    EXPECT_EQ(pass.err, "");
    const nlohmann::json passed = nlohmann::json::parse(pass.out);
    ASSERT_EQ(passed["checks"].size(), 2u);
    EXPECT_EQ(passed["checks"][0]["passed"], true);
    EXPECT_EQ(passed["checks"][0]["value"], dropped);

    const ToolRun fail = qm_json(
        "--format health -q --check 'video.frames_dropped <= 5' --check 'errors >= 0' "
        "--check 'video.e2e_p99_us < 1' " +
        quote(*trace_));
    // The whole error text is compared: failures come in command-line order, and 'errors >= 0',
    // which a count always meets, adds no line between them.
    EXPECT_EQ(fail.status, 1);
    EXPECT_EQ(fail.err, "qm-json: check failed: video.frames_dropped <= 5: video.frames_dropped is " +
                            std::to_string(dropped) +
                            "\nqm-json: check failed: video.e2e_p99_us < 1: video.e2e_p99_us is " +
                            std::to_string(p99) + "\n");
    const nlohmann::json failed = nlohmann::json::parse(fail.out);
    EXPECT_EQ(failed["checks"][0]["passed"], false);
    EXPECT_EQ(failed["checks"][1]["passed"], true);
    EXPECT_EQ(failed["figures"], doc["figures"]) << "the document is written whatever the checks say";
}

TEST_F(HealthCliTest, WhatTheCommandLineRefuses) {
    // Built inside the test because the arguments contain the trace's path, which exists only once
    // the suite is set up.
    const struct {
        const char* what;
        std::string args;
        const char* says;
    } cases[] = {
        {"an unknown figure", "--format health --check 'frames <= 5' " + quote(*trace_),
         "no health figure is named 'frames'; the figures are: video.frames_displayed, "
         "video.frames_dropped,"},
        {"no comparison", "--format health --check 'errors' " + quote(*trace_), "expected FIGURE OP NUMBER"},
        {"another format", "--format jsonl --check 'errors < 1' " + quote(*trace_),
         "--check does not apply to --format jsonl (only to --format health)"},
        {"two traces", "--format health --compare " + quote(*trace_) + " " + quote(*trace_), "--compare"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = qm_json(c.args);
        EXPECT_EQ(r.status, 64);
        // Empty output shows that the refusal comes before any part of a document is written.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(HealthCliTest, ATraceThatEndsInAFaultStillSaysWhatFailed) {
    TraceBytes cut = good_prefix();
    // These bytes end in the middle of a record, so the good prefix is read first and the fault
    // comes after it.
    cut.u8(2).u32(0).u64(300).u32(12).raw("abc");
    const std::string path = *dir_ + "/cut.qmtb";
    write_file(path, cut.str());
    const ToolRun r = qm_json("--format health --check 'errors > 0' " + quote(path));
    EXPECT_EQ(r.status, 65) << "the fault outranks the check";
    EXPECT_NE(r.err.find("truncated event record"), std::string::npos) << r.err;
    // No error was counted before the fault, so 'errors > 0' fails with 0 and is still reported,
    // although the exit status speaks for the fault.
    EXPECT_NE(r.err.find("check failed: errors > 0: errors is 0"), std::string::npos) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["complete"], false);
    EXPECT_NE(doc["fault"].get<std::string>().find("truncated event record"), std::string::npos);
}

TEST_F(HealthCliTest, TheSameDocumentOnAnyNumberOfThreads) {
    const ToolRun one = qm_json("--format health -q -j 1 " + quote(*trace_));
    // Small chunks divide the trace among the four threads. The outputs are compared as text, so a
    // changed key order or number format would fail as well as a wrong sum.
    const ToolRun four = qm_json("--format health -q -j 4 --chunk-bytes 4096 " + quote(*trace_));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(four.out, one.out);
}

}  // namespace
}  // namespace qm::test
