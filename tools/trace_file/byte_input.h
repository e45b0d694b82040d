// Where a trace's bytes come from: a mapped file or a stream read piece by
// piece. Both hand out contiguous spans, valid until the next take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qm::trace {

class ByteInput {
  public:
    virtual ~ByteInput() = default;

    // Points *out at up to n bytes at the current position and moves past
    // them. Fewer than n only at the end of the input or on a read error.
    virtual size_t take(size_t n, const uint8_t** out) = 0;

    // The bytes at the current position that are already in memory, without
    // moving past them: all that is left of a mapped file, what a stream has
    // read ahead. Valid until the next take or skip.
    virtual std::span<const uint8_t> buffered() const { return {}; }
    // Moves past n bytes of what buffered() showed.
    virtual void skip(size_t n) { (void)n; }

    // Total size in bytes, or 0 when not known in advance (a pipe).
    virtual uint64_t size_hint() const { return 0; }

    // Empty unless reading failed (not at the end of input).
    virtual const std::string& read_error() const { return no_error_; }

  private:
    std::string no_error_;
};

// Bytes already in memory, such as a mapped file.
class MemoryInput final : public ByteInput {
  public:
    MemoryInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t take(size_t n, const uint8_t** out) override;
    std::span<const uint8_t> buffered() const override { return {data_ + pos_, size_ - pos_}; }
    void skip(size_t n) override { pos_ += n; }
    uint64_t size_hint() const override { return size_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A file descriptor read in chunks. Memory stays bounded by the largest
// record: the buffer only grows as far as bytes actually arrive.
class FdInput final : public ByteInput {
  public:
    explicit FdInput(int fd) : fd_(fd) {}
    size_t take(size_t n, const uint8_t** out) override;
    std::span<const uint8_t> buffered() const override { return {buf_.data() + begin_, end_ - begin_}; }
    void skip(size_t n) override { begin_ += n; }
    const std::string& read_error() const override { return error_; }

  private:
    int fd_;
    std::vector<uint8_t> buf_;
    size_t begin_ = 0;  // first unread byte in buf_
    size_t end_ = 0;    // one past the last byte read into buf_
    bool eof_ = false;
    std::string error_;
};

}  // namespace qm::trace
