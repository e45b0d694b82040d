/*
 * Maps a regular file and reads it in place as a ByteInput, coping with a file that is cut while
 * it is read. MappedFile owns the descriptor, the mapping and its guard, and must outlive the
 * MappedInput that refers to it. A read into lost pages sets the guard's mark, after which take
 * and buffered hand out nothing and read_error gives the reason.
 */
#include "trace_file/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "trace_file/mapping_guard.h"

namespace qm::trace {

MappedFile::~MappedFile() {
    // The guard goes first: once unmapped, the address range may be reused, and the SIGBUS handler
    // must not lay zero pages over it.
    unguard_mapping(guard_);
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
}

bool MappedFile::open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = std::strerror(EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        not_mappable_ = true;
        return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) return true;  // nothing to map; the reader reports the empty file
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) {
        error_ = std::strerror(errno);
        size_ = 0;
        return false;
    }
    ::madvise(p, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const uint8_t*>(p);
    guard_ = guard_mapping(data_, size_);
    return true;
}

bool MappedFile::faulted() const { return mapping_faulted(guard_); }

bool MappedFile::shrunk(uint64_t* now_size) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) >= size_) return false;
    *now_size = static_cast<uint64_t>(st.st_size);
    return true;
}

size_t MappedInput::take(size_t n, const uint8_t** out) {
    // Once a read ran into lost pages, nothing more is handed out.
    if (file_.faulted()) {
        *out = nullptr;
        return 0;
    }
    // What was handed out before is no longer in use: a record's bytes last
    // until the next is read.
    release_behind();
    return memory_.take(n, out);
}

void MappedInput::skip(size_t n) {
    memory_.skip(n);
    release_behind();
}

void MappedInput::release_behind() {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // In large steps: each call costs the processor its mappings of the range.
    constexpr size_t kStep = size_t{4} << 20;
    const size_t at = static_cast<size_t>(memory_.buffered().data() - file_.data());
    // Rounds down to a whole page, as the read position may lie within one. With 4096-byte pages,
    // position 5000000 gives 4997120, past the first 4 MiB step, so everything before 4997120 is
    // given back.
    const size_t to = at / page * page;
    if (to < released_ + kStep) return;
    ::madvise(const_cast<uint8_t*>(file_.data()) + released_, to - released_, MADV_DONTNEED);
    released_ = to;
}

std::span<const uint8_t> MappedInput::buffered() const {
    if (file_.faulted()) return {};
    return memory_.buffered();
}

const std::string& MappedInput::read_error() const {
    uint64_t now = 0;
    if (!error_.empty()) return error_;
    // Asked first because it can name the new size; a fault alone shows only that pages were
    // missing.
    if (file_.shrunk(&now)) {
        error_ = "the file was cut to " + std::to_string(now) + " bytes while it was read";
    } else if (file_.faulted()) {
        error_ = "the file was cut short while it was read";
    }
    return error_;
}

}  // namespace qm::trace
