// Output text collects here and leaves in large writes. The sink is a file
// descriptor or, for tests and benchmarks, a string or nothing at all.
//
// A pipe, socket or terminal is written by a thread of its own once the
// first buffer fills: full buffers are handed to it and an empty one taken
// back, so the converter only waits when every buffer is still being written
// (a slow reader). A pipe is first enlarged, so that fewer and larger writes
// cross it. Files are written directly.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "qm-json/output/broken_pipe.h"

namespace qm::json::output {

class FdWriter;

class TextBuffer {
  public:
    static constexpr size_t kCapacity = 256 * 1024;

    // Writes to fd (not closed here).
    static TextBuffer to_fd(int fd, BrokenPipe broken_pipe = BrokenPipe::end_quietly);
    // Appends everything to *target.
    static TextBuffer to_string(std::string* target);
    // Keeps nothing; counts bytes only.
    static TextBuffer discard();

    TextBuffer(TextBuffer&& other) noexcept;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    // Text not flushed is dropped; text already handed over is still written.
    ~TextBuffer();

    void append(const char* p, size_t n) {
        if (kCapacity - size_ < n) {
            append_slow(p, n);
            return;
        }
        std::memcpy(data_ + size_, p, n);
        size_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void put(char c) {
        if (size_ == kCapacity) hand_over();
        data_[size_++] = c;
    }

    // Room for at least n bytes at the end; n must not exceed kCapacity.
    char* reserve(size_t n) {
        if (kCapacity - size_ < n) hand_over();
        return data_ + size_;
    }
    void commit(size_t n) { size_ += n; }
    size_t room() const { return kCapacity - size_; }

    // The text buffered and not yet handed to the sink, and dropping it: for
    // a caller that reads its own text back before it would be handed over.
    std::string_view buffered() const { return {data_, size_}; }
    void drop_buffered() { size_ = 0; }

    // Hands the buffered text to the sink and waits until all of it has been
    // written; false once a write has failed.
    bool flush();
    bool failed() const;
    // Marks the buffer failed, as a write that failed with error_number
    // would; for a caller that could not produce its text (no memory).
    void fail(int error_number) noexcept {
        if (own_errno_ == 0) own_errno_ = error_number;
    }
    // errno of the failed write.
    int error_number() const;
    // Bytes handed to the sink so far plus those still buffered.
    unsigned long long total() const { return flushed_ + size_; }

  private:
    enum class Kind { fd, string, discard };
    TextBuffer(Kind kind, std::string* target, std::unique_ptr<FdWriter> writer);
    void append_slow(const char* p, size_t n);
    // Passes the full buffer on without waiting for it to be written.
    void hand_over();

    Kind kind_;
    std::string* target_;
    std::unique_ptr<FdWriter> writer_;
    char* data_;
    size_t size_ = 0;
    unsigned long long flushed_ = 0;
    int own_errno_ = 0;  // set by fail()
};

}  // namespace qm::json::output
