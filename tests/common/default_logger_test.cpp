// The default logger's first reading is process-wide and set once, so this
// executable holds a single test: its first line is the process's first.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "quillmark/logger.h"
#include "quillmark/time.h"

namespace {

TEST(DefaultLogger, WritesTimedLinesToStandardError) {
    const ILogger_t* logger = qm_get_logger();
    testing::internal::CaptureStderr();
    qm_do_log(logger, QM_LOG_ERROR, "buffer_iterator", "file.cpp", "fn", 3, "first %d", 1);
    qm_sleep_ms(60);
    qm_do_log(logger, QM_LOG_DEBUG, "rax", "file.cpp", "fn", 4, "second");
    const std::string out = testing::internal::GetCapturedStderr();

    const std::regex lines(
        "0\\.000 \\[error/buffer_iterator\\]: first 1\n"
        "(\\d+\\.\\d{3}) \\[debug/rax\\]: second\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, lines)) << out;
    const double second = std::stod(m[1]);
    EXPECT_GE(second, 0.060);
    EXPECT_LT(second, 5.0);
}

// Runs after the test above, whose first line must be the process's first.
// The message is written as it came, byte for byte; a host that shows
// untrusted names installs a logger of its own.
TEST(DefaultLogger, WritesTheMessageAsItCame) {
    const std::string msg = "quotes \" and \\, tab\t, \x1b[2J and a\nbreak \x7f\xc2\x9b";
    testing::internal::CaptureStderr();
    qm_do_log(qm_get_logger(), QM_LOG_ERROR, "buffer_iterator", "file.cpp", "fn", 3, "%s", msg.c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    const size_t start = out.find("]: ");
    ASSERT_NE(start, std::string::npos) << out;
    EXPECT_EQ(out.substr(start + 3), msg + "\n");
}

}  // namespace
