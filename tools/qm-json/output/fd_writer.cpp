#include "qm-json/output/fd_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qm::json::output {

namespace {

// Ends the process as an unhandled SIGPIPE would, even where the signal was
// ignored or blocked by whoever started us.
[[noreturn]] void end_as_broken_pipe() {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    ::raise(SIGPIPE);
    ::_exit(128 + SIGPIPE);
}

bool is_dev_null(const struct stat& st) {
    struct stat null {};
    return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// Only a reader at the other end (a pipe, a socket, a terminal) can keep a
// write waiting. A file or /dev/null takes it at once, and there a thread
// costs more than it saves: the converter's next writes into a buffer the
// thread has just read must first fetch its cache lines back.
bool may_wait_for_a_reader(const struct stat& st) {
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
    return S_ISCHR(st.st_mode) && !is_dev_null(st);
}

void enlarge_pipe(int fd, const struct stat& st) {
    if (!S_ISFIFO(st.st_mode)) return;
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    // Refused beyond the system's limit for unprivileged users: keep what is there.
    if (size >= 0 && size < FdWriter::kPipeSize) ::fcntl(fd, F_SETPIPE_SZ, FdWriter::kPipeSize);
}

}  // namespace

FdWriter::FdWriter(int fd, BrokenPipe broken_pipe, size_t buffer_bytes)
    : fd_(fd), broken_pipe_(broken_pipe), buffer_bytes_(buffer_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    enlarge_pipe(fd, st);
    threaded_ = may_wait_for_a_reader(st);
}

FdWriter::~FdWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
    for (const Piece& piece : queue_) delete[] piece.data;
    for (char* buffer : empty_) delete[] buffer;
}

char* FdWriter::hand_over(char* full, size_t n) {
    if (!threaded_) {
        if (!failed()) write_all(full, n);
        return full;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread(&FdWriter::run, this);
    queue_.push_back({full, n});
    work_.notify_one();
    if (empty_.empty() && buffers_ < kBuffers) {
        ++buffers_;
        return new char[buffer_bytes_];
    }
    done_.wait(lock, [this] { return !empty_.empty(); });
    char* buffer = empty_.back();
    empty_.pop_back();
    return buffer;
}

void FdWriter::write_and_wait(const char* data, size_t n) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return queue_.empty() && !writing_; });
    }
    // The thread is idle and stays so: the rest is written from here.
    if (n > 0 && !failed()) write_all(data, n);
}

bool FdWriter::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

int FdWriter::error_number() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errno_;
}

void FdWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopped with nothing left
        const Piece piece = queue_.front();
        queue_.pop_front();
        writing_ = true;
        const bool skip = failed_;
        lock.unlock();
        if (!skip) write_all(piece.data, piece.size);
        lock.lock();
        writing_ = false;
        empty_.push_back(piece.data);
        done_.notify_all();
    }
}

bool FdWriter::write_all(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(fd_, p, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            if (error == EPIPE && broken_pipe_ == BrokenPipe::end_quietly) end_as_broken_pipe();
            std::lock_guard<std::mutex> lock(mutex_);
            failed_ = true;
            errno_ = error;
            return false;
        }
        p += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace qm::json::output
