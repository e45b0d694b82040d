/*
 * Holds output in a fixed heap block and passes it to the chosen sink when the block is full or
 * flush is called. The destructor only frees the block, so the owner must call flush to get the
 * last text out. After a failure the text is dropped, though total still counts it.
 */
#include "text_buffer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace qm::json {

TextBuffer::TextBuffer(Kind kind, int fd, std::string* target)
    : kind_(kind), fd_(fd), target_(target), data_(new char[kCapacity]) {}

TextBuffer TextBuffer::to_fd(int fd) { return TextBuffer(Kind::fd, fd, nullptr); }
TextBuffer TextBuffer::to_string(std::string* target) { return TextBuffer(Kind::string, -1, target); }
TextBuffer TextBuffer::discard() { return TextBuffer(Kind::discard, -1, nullptr); }

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : kind_(other.kind_),
      fd_(other.fd_),
      target_(other.target_),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      flushed_(other.flushed_),
      failed_(other.failed_),
      errno_(other.errno_) {}

TextBuffer::~TextBuffer() { delete[] data_; }

void TextBuffer::append_slow(const char* p, size_t n) {
    while (n > 0) {
        if (size_ == kCapacity) flush();
        // Fills the block completely before flushing: with 100 bytes free, 250 go in as 100, a
        // flush, then 150.
        const size_t part = std::min(n, kCapacity - size_);
        std::memcpy(data_ + size_, p, part);
        size_ += part;
        p += part;
        n -= part;
    }
}

bool TextBuffer::flush() {
    const char* p = data_;
    size_t left = size_;
    flushed_ += size_;
    // Emptied before the failure check, so that appends after a failure still find room.
    size_ = 0;
    if (failed_) return false;
    switch (kind_) {
        case Kind::string:
            target_->append(p, left);
            break;
        case Kind::discard:
            break;
        case Kind::fd:
            while (left > 0) {
                // A write may take fewer bytes than asked or be interrupted by a signal; either
                // way the loop goes on with what is left.
                const ssize_t n = ::write(fd_, p, left);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    failed_ = true;
                    errno_ = errno;
                    return false;
                }
                p += n;
                left -= static_cast<size_t>(n);
            }
            break;
    }
    return true;
}

}  // namespace qm::json
