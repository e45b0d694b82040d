// Writes buffers to a file descriptor. Into a pipe, a socket or a terminal a
// thread of its own writes them once more than one buffer is in play, so that
// the converter does not wait for the reader; at most kBuffers buffers exist:
// the one being filled, and those waiting or being written. Files and
// /dev/null are written in the caller's thread. After a failed write nothing
// more is written, and the failure stays for the owner to report.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "qm-json/output/broken_pipe.h"

namespace qm::json::output {

class FdWriter {
  public:
    static constexpr size_t kBuffers = 8;
    // A pipe's buffer is raised to this where the system allows.
    static constexpr int kPipeSize = 1 << 20;

    // Buffers handed over are buffer_bytes long; new ones are made so.
    FdWriter(int fd, BrokenPipe broken_pipe, size_t buffer_bytes);
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;
    // Writes what was handed over, then stops the thread.
    ~FdWriter();

    // Takes a full buffer of n bytes and gives back an empty one, waiting
    // while all buffers are in use.
    char* hand_over(char* full, size_t n);
    // Writes `n` bytes of `data` (still the caller's) after everything handed
    // over, and returns once all of it is written or has failed.
    void write_and_wait(const char* data, size_t n);

    bool failed() const;
    int error_number() const;

  private:
    struct Piece {
        char* data;
        size_t size;
    };
    void run();
    // Writes in the calling thread; false after a failure.
    bool write_all(const char* p, size_t n);

    const int fd_;
    const BrokenPipe broken_pipe_;
    bool threaded_ = false;
    mutable std::mutex mutex_;
    std::condition_variable work_;  // the thread: a piece is queued, or stop
    std::condition_variable done_;  // the owner: a buffer came back, or the queue ran dry
    std::deque<Piece> queue_;
    std::vector<char*> empty_;
    const size_t buffer_bytes_;
    size_t buffers_ = 1;  // allocated so far, the owner's included
    bool writing_ = false;
    bool stop_ = false;
    bool failed_ = false;
    int errno_ = 0;
    std::thread thread_;
};

}  // namespace qm::json::output
