/*
 * Appends the header and records to one buffer and hands it to the file once it is large enough.
 * Size-triggered flushes drop their result, so a caller learns of a failed write, and gets the
 * last bytes out, only by calling flush at the end.
 */
#include "trace_file/trace_writer.h"

#include <limits>
#include <stdexcept>

#include "trace_file/le_bytes.h"
#include "trace_file/trace_format.h"

namespace qm::trace {

namespace {
constexpr size_t kFlushAt = 256 * 1024;

template <typename T>
void put(std::vector<uint8_t>& buf, T v) {
    const size_t at = buf.size();
    // Growing may move the storage, so data() is asked for afterwards and the position kept as an
    // index.
    buf.resize(at + sizeof v);
    store_le(buf.data() + at, v);
}
}  // namespace

TraceWriter::TraceWriter(std::FILE* out) : out_(out) {}

void TraceWriter::write_header() {
    buf_.insert(buf_.end(), kMagic, kMagic + sizeof kMagic);
    put<uint16_t>(buf_, kVersion);
    put<uint16_t>(buf_, 0);
}

void TraceWriter::write_id(uint32_t id, std::string_view name) {
    // Checked before the first append, so a rejected name leaves no partial record.
    if (name.size() > std::numeric_limits<uint16_t>::max()) {
        throw std::length_error("event name longer than 65535 bytes");
    }
    buf_.push_back(kKindId);
    put<uint32_t>(buf_, id);
    put<uint16_t>(buf_, static_cast<uint16_t>(name.size()));
    buf_.insert(buf_.end(), name.begin(), name.end());
    maybe_flush();
}

void TraceWriter::write_event(uint32_t id, uint64_t timestamp, std::span<const uint8_t> payload) {
    if (payload.size() > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("payload larger than 4 GiB");
    }
    // 17 bytes precede the payload: 1 + 4 + 8 + 4.
    buf_.push_back(kKindEvent);
    put<uint32_t>(buf_, id);
    put<uint64_t>(buf_, timestamp);
    put<uint32_t>(buf_, static_cast<uint32_t>(payload.size()));
    buf_.insert(buf_.end(), payload.begin(), payload.end());
    maybe_flush();
}

void TraceWriter::maybe_flush() {
    if (out_ != nullptr && buf_.size() >= kFlushAt) flush();
}

bool TraceWriter::flush() {
    if (out_ == nullptr) return !failed_;
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size()) {
        failed_ = true;
    }
    // Emptied even after a failed write; failed_ stays set.
    buf_.clear();
    if (std::fflush(out_) != 0) failed_ = true;
    return !failed_;
}

}  // namespace qm::trace
