/*
 * Gathers text in a block of kCapacity bytes and empties it into a string, a descriptor's writer
 * or nowhere. When the block is full, hand_over swaps it through the writer for a descriptor and
 * falls back to flush for the other kinds. Both add size_ to flushed_ before clearing it, which
 * keeps total() right.
 */
#include "qm-json/output/text_buffer.h"

#include <algorithm>
#include <utility>

#include "qm-json/output/fd_writer.h"

namespace qm::json::output {

TextBuffer::TextBuffer(Kind kind, std::string* target, std::unique_ptr<FdWriter> writer)
    : kind_(kind), target_(target), writer_(std::move(writer)), data_(new char[kCapacity]) {}

TextBuffer TextBuffer::to_fd(int fd, BrokenPipe broken_pipe) {
    return TextBuffer(Kind::fd, nullptr, std::make_unique<FdWriter>(fd, broken_pipe, kCapacity));
}
TextBuffer TextBuffer::to_string(std::string* target) { return TextBuffer(Kind::string, target, nullptr); }
TextBuffer TextBuffer::discard() { return TextBuffer(Kind::discard, nullptr, nullptr); }

// The source is left without a block: destroying it is fine, appending to it is not.
TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : kind_(other.kind_),
      target_(other.target_),
      writer_(std::move(other.writer_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      flushed_(other.flushed_) {}

TextBuffer::~TextBuffer() {
    writer_.reset();  // the buffers handed over first
    delete[] data_;
}

void TextBuffer::append_slow(const char* p, size_t n) {
    while (n > 0) {
        if (size_ == kCapacity) hand_over();
        // With 144 bytes free and n = 1000, the first pass copies 144 and the second, after
        // hand_over, 856.
        const size_t part = std::min(n, kCapacity - size_);
        std::memcpy(data_ + size_, p, part);
        size_ += part;
        p += part;
        n -= part;
    }
}

void TextBuffer::hand_over() {
    if (kind_ == Kind::fd) {
        flushed_ += size_;
        // data_ may now be another block, so no pointer from reserve may be kept across this call.
        data_ = writer_->hand_over(data_, size_);
        size_ = 0;
        return;
    }
    flush();
}

bool TextBuffer::flush() {
    flushed_ += size_;
    switch (kind_) {
        case Kind::string:
            target_->append(data_, size_);
            break;
        case Kind::discard:
            break;
        case Kind::fd:
            writer_->write_and_wait(data_, size_);
            break;
    }
    // Cleared even after a failed write, so that text is not tried again.
    size_ = 0;
    return !failed();
}

bool TextBuffer::failed() const { return own_errno_ != 0 || (writer_ != nullptr && writer_->failed()); }

int TextBuffer::error_number() const {
    if (own_errno_ != 0) return own_errno_;
    return writer_ != nullptr ? writer_->error_number() : 0;
}

}  // namespace qm::json::output
