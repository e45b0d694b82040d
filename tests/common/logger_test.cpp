/*
 * Checks how a log call turns into an entry, from formatting and severity to the storage of long
 * messages, and how the process-wide logger is chosen. The DoLog tests hand a CapturingLogger
 * straight to the call, so the process-wide choice plays no part in them. The selection test does
 * change that choice and puts the default back before its own logger is destroyed.
 */
#include "quillmark/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capturing_logger.h"
#include "failing_heap.h"
#include "log_elapsed.h"
#include "quillmark/time.h"

namespace {

TEST(DoLog, HandsOverOneEntryWithItsSource) {
    CapturingLogger c;
    qm_do_log(&c.logger, QM_LOG_WARNING, "comp", "path/file.cpp", "fn", 42, "id %u of '%s'", 7u, "x");
    ASSERT_EQ(c.entries.size(), 1u);
    const CapturedEntry& e = c.entries[0];
    EXPECT_EQ(e.severity, QM_LOG_WARNING);
    EXPECT_EQ(e.component, "comp");
    EXPECT_EQ(e.file, "path/file.cpp");
    EXPECT_EQ(e.func, "fn");
    EXPECT_EQ(e.line, 42);
    EXPECT_EQ(e.msg, "id 7 of 'x'");
}

// Both take a plain int, so the table below can pass values such as -1 without a cast on this
// side.
extern "C" void log_with_severity_bits(const ILogger_t* logger, int bits);
extern "C" const char* name_of_severity_bits(int bits);

// From C any int can come as a severity: one outside the four is an error,
// and the valid ones pass as they are.
TEST(DoLog, ASeverityOutsideTheEnumArrivesAsAnError) {
    const std::pair<int, LogSeverity_t> cases[] = {
        {0, QM_LOG_DEBUG}, {1, QM_LOG_INFO},  {2, QM_LOG_WARNING}, {3, QM_LOG_ERROR},
        {4, QM_LOG_ERROR}, {7, QM_LOG_ERROR}, {-1, QM_LOG_ERROR},  {0x7fffffff, QM_LOG_ERROR},
    };
    for (const auto& [bits, severity] : cases) {
        SCOPED_TRACE(bits);
        CapturingLogger c;
        log_with_severity_bits(&c.logger, bits);
        ASSERT_EQ(c.entries.size(), 1u);
        EXPECT_EQ(c.entries[0].severity, severity);
        // The name has to agree with the severity that arrives: 7 comes through as an error and is
        // also named as one.
        EXPECT_STREQ(name_of_severity_bits(bits), qm_log_severity_name(severity));
    }
}

TEST(DoLog, LongMessagesArriveWholeFromStackOrHeap) {
    struct Case {
        size_t length;
        size_t heap_blocks;
    };
    // 1023 characters and the terminating null fill 1024 bytes, the most that goes without the
    // heap; one character more costs a single heap block.
    for (Case c : {Case{0, 0}, Case{1023, 0}, Case{1024, 1}, Case{5000, 1}}) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'm');
        CapturingLogger logger;
        // Makes no allocation fail here. It comes right before the log call so that the count read
        // afterwards belongs to that call.
        failing_heap::fail_at(0);
        qm_do_log(&logger.logger, QM_LOG_INFO, "c", "f", "fn", 1, "%s", text.c_str());
        EXPECT_EQ(failing_heap::allocations(), c.heap_blocks);
        // The block for a long message must be released by the time qm_do_log returns.
        EXPECT_EQ(failing_heap::live_blocks(), 0);
        ASSERT_EQ(logger.entries.size(), 1u);
        EXPECT_EQ(logger.entries[0].msg, text);
    }
}

TEST(DoLog, LongMessageWithoutMemoryArrivesCutTo1023Characters) {
    std::string text(2000, 'a');
    // Index 1022 is the last character kept, so the marker shows a cut that falls one place too
    // early.
    text[1022] = 'z';
    CapturingLogger logger;
    failing_heap::fail_at(1);
    qm_do_log(&logger.logger, QM_LOG_INFO, "c", "f", "fn", 1, "%s", text.c_str());
    // Shows that a heap block was really asked for and refused, so the cut message comes from the
    // fallback path.
    EXPECT_TRUE(failing_heap::failed());
    failing_heap::disarm();
    ASSERT_EQ(logger.entries.size(), 1u);
    EXPECT_EQ(logger.entries[0].msg, text.substr(0, 1023));
}

TEST(DoLog, UnformattableMessageBecomesTheFallback) {
    // A wide character that the C locale cannot encode makes formatting fail.
    CapturingLogger logger;
    qm_do_log(&logger.logger, QM_LOG_ERROR, "c", "f", "fn", 1, "bad %lc", static_cast<wint_t>(0x20AC));
    ASSERT_EQ(logger.entries.size(), 1u);
    // The fallback carries the format string itself, with its conversion left unexpanded.
    EXPECT_EQ(logger.entries[0].msg, "Can't log message with format: bad %lc");
}

TEST(SeverityName, NamesTheFourAndCallsTheRestError) {
    struct Case {
        int value;
        const char* name;
    };
    for (Case c : {Case{0, "debug"}, Case{1, "info"}, Case{2, "warning"}, Case{3, "error"}, Case{7, "error"},
                   Case{-1, "error"}}) {
        EXPECT_STREQ(qm_log_severity_name(static_cast<LogSeverity_t>(c.value)), c.name) << c.value;
    }
}

TEST(LoggerSelection, DefaultIsInstalledOnceAndCanBeReplacedAndRestored) {
    qm_set_logger(nullptr);
    // Each thread writes its own element, and the joins make both writes visible here, so no lock
    // is needed.
    ILogger_t* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = qm_get_logger(); });
    std::thread b([&] { seen[1] = qm_get_logger(); });
    a.join();
    b.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    ILogger_t* const fallback = seen[0];

    CapturingLogger mine;
    qm_set_logger(&mine.logger);
    EXPECT_EQ(qm_get_logger(), &mine.logger);
    // Null selects the default again, which must be the same object as before. It also drops the
    // pointer to mine before mine goes out of scope.
    qm_set_logger(nullptr);
    EXPECT_EQ(qm_get_logger(), fallback);
}

TEST(DefaultLogger, ElapsedTimeIsWholeMillisecondsAndNeverNegative) {
    struct Case {
        uint64_t now, first;
        double seconds;
    };
    // Inputs are nanoseconds. In the second case the difference is 1,000,999,999, which is 1000
    // whole milliseconds with the rest dropped, hence 1.0. Where now lies before first, an
    // unsigned subtraction would wrap to a huge value, so 0 is expected.
    for (Case c : {Case{1'500'000'000 + 7, 7, 1.5}, Case{2'000'999'999, 1'000'000'000, 1.0}, Case{5, 5, 0.0},
                   Case{100, 200, 0.0}, Case{0, UINT64_MAX, 0.0}}) {
        EXPECT_DOUBLE_EQ(qm::log::elapsed_seconds(c.now, c.first), c.seconds) << c.now << " " << c.first;
    }
}

}  // namespace
