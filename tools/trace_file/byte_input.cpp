/*
 * Both inputs hand out pointers into memory they can reach: one clamps to a fixed range, the other
 * reads a descriptor until n bytes lie together in its buffer.
 */
#include "trace_file/byte_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qm::trace {

size_t MemoryInput::take(size_t n, const uint8_t** out) {
    const size_t got = std::min(n, size_ - pos_);
    *out = data_ + pos_;
    pos_ += got;
    return got;
}

namespace {
constexpr size_t kChunk = 64 * 1024;
}

size_t FdInput::take(size_t n, const uint8_t** out) {
    if (end_ - begin_ < n && !eof_) {
        // Move what is left to the front so the span comes out contiguous.
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        while (end_ < n && !eof_) {
            // Grows only when less than 16 KiB is free, first to 64 KiB, then by doubling.
            if (buf_.size() - end_ < kChunk / 4) {
                buf_.resize(std::max(kChunk, buf_.size() * 2));
            }
            const ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
            if (got > 0) {
                end_ += static_cast<size_t>(got);
            } else if (got == 0) {
                eof_ = true;
            } else if (errno != EINTR) {
                // A read error ends the input as the end of file does, and what arrived before it
                // is still handed out.
                error_ = std::strerror(errno);
                eof_ = true;
            }
        }
    }
    const size_t got = std::min(n, end_ - begin_);
    *out = buf_.data() + begin_;
    begin_ += got;
    return got;
}

}  // namespace qm::trace
