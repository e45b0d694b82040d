// Reads the records of a trace file one at a time and reports the first fault
// with the file's name and the byte offset where it lies.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "trace_file/byte_input.h"
#include "trace_file/trace_format.h"

namespace qm::trace {

enum class RecordKind : uint8_t { id = kKindId, event = kKindEvent };

// One record. name and payload point into the input and stay valid only
// until the next call of TraceReader::next.
struct Record {
    RecordKind kind = RecordKind::id;
    uint64_t offset = 0;  // of the record's kind byte
    uint32_t id = 0;
    std::string_view name;             // id records
    uint64_t timestamp = 0;            // event records
    std::span<const uint8_t> payload;  // event records
};

enum class ReadStatus { record, end, error };

// What went wrong, for the caller's exit status.
enum class ReadFault { none, format, io };

class TraceReader {
  public:
    // source_name prefixes every message ("trace.qmtb", "<stdin>").
    TraceReader(ByteInput& input, std::string source_name, uint32_t max_id = kDefaultMaxId);

    // Checks the 8-byte header; false with error() set.
    bool read_header();

    // The next record, the clean end of the file, or a fault.
    ReadStatus next(Record& out);

    // Asked before each record; once it says true, next gives end at once
    // (the caller has stopped caring, say, because its output failed).
    void stop_when(std::function<bool()> should_stop) { should_stop_ = std::move(should_stop); }

    // Ends the reading with a read error, for a caller that cannot go on
    // (no memory): "<source>: stopped at offset <n>: <why>". Later calls of
    // next give that error. Room for a short why is kept from the start, so
    // the message needs no memory.
    void abandon(const char* why) noexcept;

    // "<source>: <what> at offset <n>: <detail>", empty before any fault.
    const std::string& error() const { return error_; }
    ReadFault fault() const { return fault_; }

    // Bytes consumed so far.
    uint64_t offset() const { return offset_; }
    uint64_t size_hint() const { return input_.size_hint(); }

  private:
    bool next_in_place(Record& out);
    void give_back_window();
    void refill_window();
    ReadStatus next_checked(Record& out);
    ReadStatus id_record(uint64_t at, Record& out);
    ReadStatus event_record(uint64_t at, Record& out);
    bool id_within_limit(uint32_t id, const char* record, uint64_t at);
    size_t take(size_t n, const uint8_t** out);
    ReadStatus fail(ReadFault fault, std::string message);
    void truncated(const char* what, uint64_t at, size_t needed, size_t got, const char* unit);

    ByteInput& input_;
    std::string source_;
    uint32_t max_id_;
    uint64_t offset_ = 0;
    std::string error_;
    ReadFault fault_ = ReadFault::none;
    // The input's buffered bytes, read in place while whole records lie in
    // them; window_ moves on, and the input hears of it at the next take.
    const uint8_t* window_start_ = nullptr;
    const uint8_t* window_ = nullptr;
    const uint8_t* window_end_ = nullptr;
    std::function<bool()> should_stop_;
    uint32_t since_asked_ = 0;
};

}  // namespace qm::trace
