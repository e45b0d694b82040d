// A read-only file mapping that unmaps itself, and the input that reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "trace_file/byte_input.h"

namespace qm::trace {

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Maps a regular file. False with error() set when the file cannot be
    // opened or is a directory, or with not_mappable() when it is no regular
    // file (a pipe): such a file can still be read as a stream.
    bool open(const std::string& path);

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool not_mappable() const { return not_mappable_; }
    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

    // A read past the file's end was caught (mapping_guard.h): the file was
    // cut short while mapped, and bytes read since may be zeros.
    bool faulted() const;
    // The file's size now, when it is smaller than the mapping; else 0 and
    // false. Also sees a cut that no read has run into yet.
    bool shrunk(uint64_t* now_size) const;

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    int fd_ = -1;
    int guard_ = -1;
    bool not_mappable_ = false;
    std::string error_;
};

// A mapped file read in place, like MemoryInput, which reports a file that
// shrank under it as a read error instead of handing out lost bytes.
class MappedInput final : public ByteInput {
  public:
    explicit MappedInput(const MappedFile& file) : file_(file), memory_(file.data(), file.size()) {}
    size_t take(size_t n, const uint8_t** out) override;
    // In place too, until a read ran into lost pages.
    std::span<const uint8_t> buffered() const override;
    void skip(size_t n) override;
    uint64_t size_hint() const override { return file_.size(); }
    // Checks the file's size, so it is for the end and for faults.
    const std::string& read_error() const override;

  private:
    // Gives the pages behind the read position back to the system: they are
    // read once, and a trace of gigabytes would otherwise stay resident.
    void release_behind();

    const MappedFile& file_;
    MemoryInput memory_;
    size_t released_ = 0;  // bytes from the start given back so far
    mutable std::string error_;
};

}  // namespace qm::trace
