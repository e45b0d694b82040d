// Output text collects here and leaves in large writes. The sink is a file
// descriptor or, for tests and benchmarks, a string or nothing at all.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qm::json {

class TextBuffer {
  public:
    static constexpr size_t kCapacity = 256 * 1024;

    // Writes to fd (not closed here).
    static TextBuffer to_fd(int fd);
    // Appends everything to *target.
    static TextBuffer to_string(std::string* target);
    // Keeps nothing; counts bytes only.
    static TextBuffer discard();

    TextBuffer(TextBuffer&& other) noexcept;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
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
        if (size_ == kCapacity) flush();
        data_[size_++] = c;
    }

    // Room for at least n bytes at the end; n must not exceed kCapacity.
    char* reserve(size_t n) {
        if (kCapacity - size_ < n) flush();
        return data_ + size_;
    }
    void commit(size_t n) { size_ += n; }
    size_t room() const { return kCapacity - size_; }

    // Hands the buffered text to the sink; false once a write has failed.
    bool flush();
    bool failed() const { return failed_; }
    // Marks the buffer failed, as a write that failed with error_number
    // would; for a caller that could not produce its text (no memory).
    void fail(int error_number) noexcept {
        if (!failed_) errno_ = error_number;
        failed_ = true;
    }
    // errno of the failed write.
    int error_number() const { return errno_; }
    // Bytes handed to the sink so far plus those still buffered.
    unsigned long long total() const { return flushed_ + size_; }

  private:
    enum class Kind { fd, string, discard };
    TextBuffer(Kind kind, int fd, std::string* target);
    void append_slow(const char* p, size_t n);

    Kind kind_;
    int fd_;
    std::string* target_;
    char* data_;
    size_t size_ = 0;
    unsigned long long flushed_ = 0;
    bool failed_ = false;
    int errno_ = 0;
};

}  // namespace qm::json
