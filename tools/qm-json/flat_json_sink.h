// JSON Lines for tools that read JSON as tables: one flat object per
// occurrence with the same top-level columns as the SQLite "events" table
// (seq, timestamp, time_s, name, short_name, stage, session_id) and the
// record's fields beside them, nested records joined with "_". A field whose
// name is one of those columns gets the prefix "data_". Byte strings are a
// string when they are UTF-8 text (else null) and always "<field>_hex".
// With exact_ints_as_strings, integers beyond 2^53 (which JavaScript and
// pandas' float columns would round) are written as strings.
#pragma once

#include <string>
#include <vector>

#include "event_sink.h"
#include "fast_stream.h"
#include "text_buffer.h"
#include "timeline/flat_record.h"
#include "timeline/record_text.h"
#include "timeline/timeline_rules.h"

namespace qm::json {

class FlatJsonSink final : public EventSink {
  public:
    FlatJsonSink(TextBuffer& out, const TimelineRules* rules, bool exact_ints_as_strings);

    void trace_start(uint64_t timestamp) override { start_ = timestamp; }
    void decoded(const Occurrence& occ, const RecordJson& record) override;
    void undecoded(const Occurrence& occ, std::string_view reason) override;

  private:
    void open_line(const Occurrence& occ, const EventRule* rule, std::optional<uint64_t> session);
    void put_key(std::string_view key);
    void put_unsigned(uint64_t v);
    void put_signed(int64_t v);
    // A string when the value is beyond 2^53 and exact_ints_as_strings is set.
    template <typename T>
    void put_integer(T v, uint64_t magnitude);
    void put_real(double v);
    void put_string(std::string_view s);

    TextBuffer& out_;
    const TimelineRules* rules_;
    bool exact_ints_as_strings_;
    std::optional<uint64_t> start_;
    RecordText record_;
    std::vector<FlatValue> flat_;
    std::span<const FlatValue> row_;  // the current record's values, in flat_
    std::string scratch_;
};

}  // namespace qm::json
