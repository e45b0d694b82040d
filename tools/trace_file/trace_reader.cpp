/*
 * Reads a trace as a header and then one record at a time, from whatever ByteInput supplies the
 * bytes. read_header comes first, then next until it gives no record. next tries next_in_place on
 * a window of bytes the input already holds; when that declines, it hands the consumed part of the
 * window back and lets next_checked read the record through take, which can also tell what is
 * wrong. offset_ counts consumed bytes on both paths. The first fault sticks: later calls of next
 * return error.
 */
#include "trace_file/trace_reader.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "trace_file/le_bytes.h"

namespace qm::trace {

TraceReader::TraceReader(ByteInput& input, std::string source_name, uint32_t max_id)
    : input_(input), source_(std::move(source_name)), max_id_(max_id) {
    // abandon writes its message here when memory has run out.
    error_.reserve(source_.size() + 128);
}

// Keeps offset_ in step with the input. An open window must be given back before this is called,
// or the input would still stand at the window's start.
size_t TraceReader::take(size_t n, const uint8_t** out) {
    const size_t got = input_.take(n, out);
    offset_ += got;
    return got;
}

ReadStatus TraceReader::fail(ReadFault fault, std::string message) {
    // Bytes that look malformed after the input failed are no data: they may
    // be the zeros of a file cut short under its mapping.
    if (fault == ReadFault::format && !input_.read_error().empty()) {
        fault = ReadFault::io;
        message = "read error at offset " + std::to_string(offset_) + ": " + input_.read_error();
    }
    fault_ = fault;
    error_ = source_ + ": " + message;
    return ReadStatus::error;
}

// A short read is a truncation, unless the input itself failed.
void TraceReader::truncated(const char* what, uint64_t at, size_t needed, size_t got, const char* unit) {
    if (!input_.read_error().empty()) {
        fail(ReadFault::io, "read error at offset " + std::to_string(offset_) + ": " + input_.read_error());
        return;
    }
    // Gives, for example: truncated event record at offset 8: 100 payload bytes announced, 40
    // left. A fixed size is needed, a size read from the file is announced.
    char msg[160];
    std::snprintf(msg, sizeof msg, "truncated %s at offset %llu: %zu %s bytes %s, %zu left", what,
                  static_cast<unsigned long long>(at), needed, unit,
                  std::strcmp(unit, "header") == 0 ? "needed" : "announced", got);
    fail(ReadFault::format, msg);
}

void TraceReader::abandon(const char* why) noexcept {
    // An earlier fault keeps its message. Past this line no message has been written to error_
    // yet, so the room reserved for it is still there.
    if (fault_ != ReadFault::none) return;
    fault_ = ReadFault::io;
    char offset[24];
    const auto end = std::to_chars(offset, offset + sizeof offset, offset_).ptr;
    // Appends within the room reserved at construction allocate nothing.
    try {
        error_.clear();
        // The fixed words and a 20-digit offset take 42 of the 128 bytes reserved beyond the
        // source name, which leaves 86 for why.
        error_.append(source_).append(": stopped at offset ").append(offset, end).append(": ").append(why);
    } catch (...) {
        error_.clear();
    }
}

bool TraceReader::read_header() {
    const uint8_t* p = nullptr;
    const size_t got = take(kHeaderSize, &p);
    if (got == 0 && input_.read_error().empty()) {
        fail(ReadFault::format, "empty file: no trace header");
        return false;
    }
    if (got < kHeaderSize) {
        truncated("file header", 0, kHeaderSize, got, "header");
        return false;
    }
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0) {
        fail(ReadFault::format, "bad magic at offset 0: not a QMTB trace file");
        return false;
    }
    const uint16_t version = load_le<uint16_t>(p + 4);
    if (version != kVersion) {
        fail(ReadFault::format,
             "unsupported version " + std::to_string(version) + " at offset 4: only version 1 is known");
        return false;
    }
    const uint16_t flags = load_le<uint16_t>(p + 6);
    if (flags != 0) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "unsupported flags 0x%04x at offset 6: must be 0", flags);
        fail(ReadFault::format, msg);
        return false;
    }
    refill_window();
    return true;
}

// Only whole, well-formed records are taken here; anything else (a record
// cut by the end of the window, a bad kind, an id over the limit, a NUL in a
// name) goes the checked way, which reads it again and words the fault.
bool TraceReader::next_in_place(Record& out) {
    const uint8_t* p = window_;
    const size_t left = static_cast<size_t>(window_end_ - p);
    if (left >= kEventRecordFixedSize && p[0] == kKindEvent) {
        const uint32_t id = load_le<uint32_t>(p + 1);
        const uint32_t size = load_le<uint32_t>(p + 13);
        // left is at least 17 here, so the subtraction cannot wrap: with 50 bytes left, a payload
        // of up to 33 fits. On refusal nothing has moved, so the checked way starts at the same
        // record.
        if (id > max_id_ || left - kEventRecordFixedSize < size) return false;
        out.kind = RecordKind::event;
        out.offset = offset_;
        out.id = id;
        out.name = {};
        out.timestamp = load_le<uint64_t>(p + 5);
        out.payload = std::span<const uint8_t>(p + kEventRecordFixedSize, size);
        window_ = p + kEventRecordFixedSize + size;
        offset_ += kEventRecordFixedSize + size;
        return true;
    }
    if (left >= kIdRecordFixedSize && p[0] == kKindId) {
        const uint32_t id = load_le<uint32_t>(p + 1);
        const uint16_t name_size = load_le<uint16_t>(p + 5);
        if (id > max_id_ || left - kIdRecordFixedSize < name_size) return false;
        const uint8_t* name = p + kIdRecordFixedSize;
        if (std::memchr(name, 0, name_size) != nullptr) return false;
        out.kind = RecordKind::id;
        out.offset = offset_;
        out.id = id;
        out.name = std::string_view(reinterpret_cast<const char*>(name), name_size);
        out.timestamp = 0;
        out.payload = {};
        window_ = name + name_size;
        offset_ += kIdRecordFixedSize + name_size;
        return true;
    }
    return false;
}

namespace {
constexpr ptrdiff_t kGiveBackEvery = ptrdiff_t{4} << 20;
}  // namespace

// While records are read in place, the input's own position stays at window_start_. Skipping the
// consumed part brings it up to offset_, which must happen before a take, or the same records
// would be read twice. The window is empty afterwards until refill_window.
void TraceReader::give_back_window() {
    if (window_ != window_start_) input_.skip(static_cast<size_t>(window_ - window_start_));
    window_start_ = window_end_ = window_ = nullptr;
}

// Looks at what the input has ready without moving it. For a stream with nothing read ahead the
// window is empty, and the next record takes the checked way.
void TraceReader::refill_window() {
    const std::span<const uint8_t> ahead = input_.buffered();
    window_start_ = window_ = ahead.data();
    window_end_ = ahead.data() + ahead.size();
}

// A record's name and payload point into the input's memory and last until the next call, which
// may skip or take. should_stop_ is asked on every 256th call, and a stop is told as the end.
ReadStatus TraceReader::next(Record& out) {
    if (fault_ != ReadFault::none) return ReadStatus::error;
    // Asked now and then, not for every record: a reader far behind a
    // failed write wastes little.
    if (should_stop_ && (++since_asked_ & 255) == 0 && should_stop_()) return ReadStatus::end;
    // Now and then the input hears how far the reading went, so that it can
    // let go of what lies behind (a mapped file's pages).
    if (window_ - window_start_ >= kGiveBackEvery) {
        give_back_window();
        refill_window();
    }
    if (next_in_place(out)) return ReadStatus::record;
    give_back_window();
    const ReadStatus status = next_checked(out);
    // buffered leaves the bytes of the last take in place, so the record just read stays valid
    // while the window opens behind it.
    if (status == ReadStatus::record) refill_window();
    return status;
}

ReadStatus TraceReader::next_checked(Record& out) {
    const uint64_t at = offset_;
    const uint8_t* p = nullptr;
    // The kind byte is read alone: nothing here means the trace ended between two records, while a
    // shortage later on is a truncation.
    if (take(1, &p) == 0) {
        if (!input_.read_error().empty()) {
            return fail(ReadFault::io,
                        "read error at offset " + std::to_string(offset_) + ": " + input_.read_error());
        }
        return ReadStatus::end;
    }
    const uint8_t kind = p[0];
    out = Record{};
    out.offset = at;
    if (kind == kKindId) return id_record(at, out);
    if (kind == kKindEvent) return event_record(at, out);
    return fail(ReadFault::format,
                "unknown record kind " + std::to_string(kind) + " at offset " + std::to_string(at));
}

// Ids index the iterator's maps directly: both kinds of record are held to
// the same limit.
bool TraceReader::id_within_limit(uint32_t id, const char* record, uint64_t at) {
    if (id <= max_id_) return true;
    fail(ReadFault::format, "id " + std::to_string(id) + " over the limit " + std::to_string(max_id_) +
                                " in " + record + " at offset " + std::to_string(at));
    return false;
}

ReadStatus TraceReader::id_record(uint64_t at, Record& out) {
    // The kind byte is already taken, so 6 bytes remain and offsets count from behind it: id at 0,
    // name size at 4. For the same reason truncated gets got + 1.
    constexpr size_t rest = kIdRecordFixedSize - 1;
    const uint8_t* p = nullptr;
    const size_t got = take(rest, &p);
    if (got < rest) {
        truncated("id record", at, kIdRecordFixedSize, got + 1, "header");
        return ReadStatus::error;
    }
    out.kind = RecordKind::id;
    out.id = load_le<uint32_t>(p);
    const uint16_t name_size = load_le<uint16_t>(p + 4);
    if (!id_within_limit(out.id, "id record", at)) return ReadStatus::error;
    const size_t name_got = take(name_size, &p);
    if (name_got < name_size) {
        truncated("id record", at, name_size, name_got, "name");
        return ReadStatus::error;
    }
    out.name = std::string_view(reinterpret_cast<const char*>(p), name_size);
    const size_t nul = out.name.find('\0');
    if (nul != std::string_view::npos) {
        return fail(ReadFault::format, "NUL byte in the name of id record at offset " + std::to_string(at) +
                                           " (name byte " + std::to_string(nul) + " of " +
                                           std::to_string(name_size) + ")");
    }
    return ReadStatus::record;
}

ReadStatus TraceReader::event_record(uint64_t at, Record& out) {
    // 16 bytes follow the kind: id at 0, timestamp at 4, payload size at 12.
    constexpr size_t rest = kEventRecordFixedSize - 1;
    const uint8_t* p = nullptr;
    const size_t got = take(rest, &p);
    if (got < rest) {
        truncated("event record", at, kEventRecordFixedSize, got + 1, "header");
        return ReadStatus::error;
    }
    out.kind = RecordKind::event;
    out.id = load_le<uint32_t>(p);
    out.timestamp = load_le<uint64_t>(p + 4);
    const uint32_t size = load_le<uint32_t>(p + 12);
    // Checked before the payload is taken, so that a bad id does not first make a stream buffer up
    // to 4 GiB.
    if (!id_within_limit(out.id, "event record", at)) return ReadStatus::error;
    const size_t payload_got = take(size, &p);
    if (payload_got < size) {
        truncated("event record", at, size, payload_got, "payload");
        return ReadStatus::error;
    }
    out.payload = std::span<const uint8_t>(p, size);
    return ReadStatus::record;
}

}  // namespace qm::trace
