// A read-only file mapping that unmaps itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::trace {

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // Maps a regular file. False with error() set when the file cannot be
    // opened, or with not_mappable() when it is no regular file (a pipe):
    // such a file can still be read as a stream.
    bool open(const std::string& path);

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool not_mappable() const { return not_mappable_; }
    int fd() const { return fd_; }
    const std::string& error() const { return error_; }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    int fd_ = -1;
    bool not_mappable_ = false;
    std::string error_;
};

}  // namespace qm::trace
