// Reads arbitrary bytes as a trace file twice: from memory, as a mapped file
// is read, and from a stream that delivers them in small pieces, as a pipe
// may. Both readings must agree record for record, on the fault and on its
// message; and writing the records read back with the trace writer must give
// exactly the bytes they came from.
//
// Input: byte 0 chooses the pieces' sizes (1 to 64 bytes, varying), byte 1
// the id limit (0: the default; otherwise 8 times the byte), the rest is the
// file. The stream is a sequenced-packet socket, so that each read returns
// one piece whatever the timing; a writer thread feeds it, so that a file of
// many pieces never fills the socket's buffer, and the reading side drains
// what the reader left, so that the writer never meets a closed end.
//
// The writer ends the stream only once every piece has been taken. The
// socket's end is no message in the queue: a read that finds the queue empty
// and then, a moment later, the end already set reports the end even when the
// last pieces arrived in between. A reading cut short that way, at random and
// about once in millions of inputs, made the two readings differ though
// neither input did so again alone.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"
#include "trace_file/trace_writer.h"

namespace {

using namespace qm::trace;

[[noreturn]] void fuzz_fail(const char* what) {
    std::fprintf(stderr, "trace_reader_fuzz: %s\n", what);
    std::abort();
}

struct Reading {
    std::vector<Record> records;
    std::vector<std::vector<uint8_t>> payloads;  // copies: record spans die with the input
    std::vector<std::string> names;
    bool header_ok = false;
    ReadStatus status = ReadStatus::end;
    ReadFault fault = ReadFault::none;
    std::string error;
    uint64_t offset = 0;
};

Reading read_all(ByteInput& input, uint32_t max_id) {
    Reading r;
    TraceReader reader(input, "fuzz.qmtb", max_id);
    r.header_ok = reader.read_header();
    if (r.header_ok) {
        Record rec;
        while ((r.status = reader.next(rec)) == ReadStatus::record) {
            r.names.emplace_back(rec.name);
            r.payloads.emplace_back(rec.payload.begin(), rec.payload.end());
            rec.name = {};
            rec.payload = {};
            r.records.push_back(rec);
        }
    }
    r.fault = reader.fault();
    r.error = reader.error();
    r.offset = reader.offset();
    return r;
}

bool same(const Reading& a, const Reading& b) {
    if (a.header_ok != b.header_ok || a.status != b.status || a.fault != b.fault || a.error != b.error ||
        a.offset != b.offset || a.records.size() != b.records.size() || a.names != b.names ||
        a.payloads != b.payloads) {
        return false;
    }
    for (size_t i = 0; i < a.records.size(); ++i) {
        const Record &x = a.records[i], &y = b.records[i];
        if (x.kind != y.kind || x.offset != y.offset || x.id != y.id || x.timestamp != y.timestamp)
            return false;
    }
    return true;
}

// Feeds pieces of one buffer into a socket, one job at a time.
class PieceWriter {
  public:
    PieceWriter() : thread_([this] { loop(); }) {}
    ~PieceWriter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void start(int fd, const uint8_t* data, size_t size, uint8_t pattern) {
        std::lock_guard<std::mutex> lock(mutex_);
        fd_ = fd;
        data_ = data;
        size_ = size;
        pattern_ = pattern;
        busy_ = true;
        wake_.notify_all();
    }
    // Returns 0, or the errno of a send that failed: the stream was cut short
    // by something other than the reader, which drains it to the end.
    int wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
        return std::exchange(failure_, 0);
    }

  private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || stop_; });
            if (stop_) return;
            lock.unlock();
            feed();
            lock.lock();
            busy_ = false;
            done_.notify_all();
        }
    }
    void feed() {
        uint32_t state = pattern_ * 2654435761u + 1;
        for (size_t at = 0; at < size_;) {
            state = state * 1103515245u + 12345u;
            size_t piece = 1 + (state >> 16) % 64;
            if (piece > size_ - at) piece = size_ - at;
            // The reader may stop early and close its end: then stop too.
            // libFuzzer's timers interrupt a send that waits for room.
            const ssize_t sent = ::send(fd_, data_ + at, piece, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent != static_cast<ssize_t>(piece)) {
                failure_ = errno;
                break;
            }
            at += piece;
        }
        // Until the reader, or the drain after it, has taken every piece.
        int queued = 0;
        while (failure_ == 0 && ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued > 0) std::this_thread::yield();
        ::shutdown(fd_, SHUT_WR);
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint8_t pattern_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    int failure_ = 0;
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static PieceWriter writer;
    const uint8_t pattern = data[0];
    const uint32_t max_id = data[1] == 0 ? kDefaultMaxId : 8u * data[1];
    const uint8_t* file = data + 2;
    const size_t file_size = size - 2;

    MemoryInput memory(file, file_size);
    const Reading from_memory = read_all(memory, max_id);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) fuzz_fail("no socket pair");
    writer.start(fds[1], file, file_size, pattern);
    Reading from_stream;
    {
        FdInput stream(fds[0]);
        from_stream = read_all(stream, max_id);
    }
    // What the reader left is read too, so that no send meets a closed end;
    // a reading without a fault went to the end and leaves nothing.
    char rest[256];
    size_t left = 0;
    for (;;) {
        const ssize_t got = ::read(fds[0], rest, sizeof rest);
        if (got > 0) {
            left += static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    const int failure = writer.wait();
    ::close(fds[1]);
    if (failure != 0) {
        std::fprintf(stderr, "trace_reader_fuzz: a piece could not be sent: %s\n", std::strerror(failure));
        std::abort();
    }
    if (from_stream.fault == ReadFault::none && left > 0) {
        std::fprintf(stderr, "trace_reader_fuzz: the stream ended with %zu bytes still to come\n", left);
        std::abort();
    }
    if (!same(from_memory, from_stream)) {
        std::fprintf(stderr, "memory: %zu records, %s\nstream: %zu records, %s\n", from_memory.records.size(),
                     from_memory.error.c_str(), from_stream.records.size(), from_stream.error.c_str());
        fuzz_fail("memory and stream readings differ");
    }

    // The records read are the file's bytes up to the first fault.
    if (!from_memory.header_ok) return 0;
    TraceWriter again;
    again.write_header();
    for (size_t i = 0; i < from_memory.records.size(); ++i) {
        const Record& r = from_memory.records[i];
        if (r.kind == RecordKind::id) {
            again.write_id(r.id, from_memory.names[i]);
        } else {
            again.write_event(r.id, r.timestamp, from_memory.payloads[i]);
        }
    }
    const std::vector<uint8_t>& bytes = again.bytes();
    if (bytes.size() > file_size || !std::equal(bytes.begin(), bytes.end(), file)) {
        fuzz_fail("records written back differ from the bytes read");
    }
    if (from_memory.status == ReadStatus::end && bytes.size() != file_size) {
        fuzz_fail("a clean end left bytes unread");
    }
    return 0;
}
