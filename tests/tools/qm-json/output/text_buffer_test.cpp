// The output buffer's file descriptor sink: buffers written by the writer
// thread arrive whole and in order, a pipe is enlarged, and failures stay
// for the owner to report.
#include "qm-json/output/text_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "qm-json/output/fd_writer.h"

namespace qm::json::output {
namespace {

// Text whose every position tells where it belongs.
std::string numbered_text(size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i) text += std::to_string(i) + (i % 3 == 0 ? " a longer line\n" : "\n");
    return text;
}

int pipe_max_size() {
    std::ifstream in("/proc/sys/fs/pipe-max-size");
    int size = 0;
    in >> size;
    return size;
}

TEST(TextBufferTest, PipeGetsEveryBufferInOrderThroughASlowReader) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        // Small reads keep every buffer waiting for a while.
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<size_t>(n));
    });
    const std::string text = numbered_text(400000);
    ASSERT_GT(text.size(), 8 * TextBuffer::kCapacity);
    {
        TextBuffer out = TextBuffer::to_fd(fds[1]);
        if (pipe_max_size() >= FdWriter::kPipeSize) {
            EXPECT_GE(::fcntl(fds[1], F_GETPIPE_SZ), FdWriter::kPipeSize);
        }
        // Pieces of every size, across buffer ends and larger than a buffer.
        size_t at = 0;
        for (size_t piece = 1; at < text.size(); piece = piece * 7 % (3 * TextBuffer::kCapacity) + 1) {
            const size_t n = std::min(piece, text.size() - at);
            out.append(text.data() + at, n);
            at += n;
        }
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(out.total(), text.size());
        EXPECT_FALSE(out.failed());
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

TEST(TextBufferTest, BrokenPipeCanBeReportedLikeAnyWriteError) {
    // Ignored here, so that the write fails with EPIPE instead of ending the test.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    for (size_t size : {size_t{100}, 5 * TextBuffer::kCapacity}) {
        SCOPED_TRACE(size);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::close(fds[0]);
        {
            TextBuffer out = TextBuffer::to_fd(fds[1], BrokenPipe::report);
            const std::string text(size, 'x');
            out.append(text);
            EXPECT_FALSE(out.flush());
            EXPECT_TRUE(out.failed());
            EXPECT_EQ(out.error_number(), EPIPE);
            // Later text is dropped, and the failure stays.
            out.append(text);
            EXPECT_FALSE(out.flush());
            EXPECT_EQ(out.error_number(), EPIPE);
        }
        ::close(fds[1]);
    }
    ASSERT_EQ(::sigaction(SIGPIPE, &old, nullptr), 0);
}

TEST(TextBufferDeathTest, BrokenPipeEndsTheProcessAsSigpipeDoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (size_t size : {size_t{100}, 5 * TextBuffer::kCapacity}) {
        SCOPED_TRACE(size);
        EXPECT_EXIT(
            {
                // Even with the signal ignored, as a parent may leave it.
                ::signal(SIGPIPE, SIG_IGN);
                int fds[2];
                if (::pipe(fds) != 0) std::_Exit(1);
                ::close(fds[0]);
                TextBuffer out = TextBuffer::to_fd(fds[1]);
                out.append(std::string(size, 'x'));
                out.flush();
                std::_Exit(2);
            },
            ::testing::KilledBySignal(SIGPIPE), "");
    }
}

}  // namespace
}  // namespace qm::json::output
