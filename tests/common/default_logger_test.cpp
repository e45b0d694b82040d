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
TEST(DefaultLogger, WritesControlBytesOtherThanTabAsEscapes) {
    const ILogger_t* logger = qm_get_logger();
    struct Case {
        std::string msg, written;
    };
    const std::string long_run(3000, '\x1b');
    std::string long_escaped;
    for (size_t i = 0; i < long_run.size(); ++i) long_escaped += "\\x1b";
    const Case cases[] = {
        {"plain text, \"quotes\" and \\ stay", "plain text, \"quotes\" and \\ stay"},
        {"tab\tstays", "tab\tstays"},
        {"title \x1b]0;owned\x07 cleared \x1b[2J line\nbreak \x7f\xc2\x9b",
         "title \\x1b]0;owned\\x07 cleared \\x1b[2J line\\x0abreak \x7f\xc2\x9b"},
        {"\x01\x1f", "\\x01\\x1f"},
        {long_run, long_escaped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg.substr(0, 40));
        testing::internal::CaptureStderr();
        qm_do_log(logger, QM_LOG_ERROR, "buffer_iterator", "file.cpp", "fn", 3, "%s", c.msg.c_str());
        const std::string out = testing::internal::GetCapturedStderr();
        const size_t start = out.find("]: ");
        ASSERT_NE(start, std::string::npos) << out;
        EXPECT_EQ(out.substr(start + 3), c.written + "\n");
    }
}

}  // namespace
