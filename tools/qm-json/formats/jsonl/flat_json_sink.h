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

#include "qm-json/engine/event_sink.h"
#include "qm-json/output/fast_stream.h"
#include "qm-json/output/text_buffer.h"
#include "qm-json/records/flat_record.h"
#include "qm-json/records/record_reader.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::formats::jsonl {

class FlatJsonSink final : public engine::EventSink {
  public:
    FlatJsonSink(output::TextBuffer& out, const records::TimelineRules* rules, bool exact_ints_as_strings);

    void trace_start(uint64_t timestamp) override { start_ = timestamp; }
    size_t add_name(const records::EventName& name) override;
    void decoded(const engine::Occurrence& occ, const records::RecordJson& record) override;
    void undecoded(const engine::Occurrence& occ, std::string_view reason) override;

  private:
    // A field's keys as written, for the fields of one shape.
    struct Keys {
        std::string_view column;  // what they were made for
        std::string key;          // ", \"<column>\": "
        std::string hex_key;      // the same for "<column>_hex"
    };
    // shape_keys: those of the record's shape, null for fields parsed from text.
    const Keys& keys_for(std::vector<Keys>* shape_keys, const records::FlatValue& v);
    void make_keys(std::string_view column, Keys& k);

    void open_line(const engine::Occurrence& occ, const records::EventRule* rule,
                   std::optional<uint64_t> session);
    void put_key(std::string_view key);
    void put_unsigned(uint64_t v);
    void put_signed(int64_t v);
    // A string when the value is beyond 2^53 and exact_ints_as_strings is set.
    template <typename T>
    void put_integer(T v, uint64_t magnitude);
    void put_real(double v);
    void put_string(std::string_view s);

    output::TextBuffer& out_;
    const records::TimelineRules* rules_;
    bool exact_ints_as_strings_;
    std::optional<uint64_t> start_;
    records::RecordReader record_;
    records::Flattener flat_;
    std::span<const records::FlatValue> row_;  // the current record's values, in flat_
    std::string scratch_;
    // By the name's slot: its "name", "short_name" and "stage" members.
    std::vector<std::string> name_members_;
    // By shape, each field's keys.
    // and where its session field lies, found once for each session field
    // name (two events of one shape may name different fields).
    struct ShapeKeys {
        uint64_t shape = 0;  // its serial
        std::vector<Keys> keys;
        const char* session_field = nullptr;  // the name the places are for
        bool session_known = false;           // else too many places: looked up each time
        records::ShapeLookups::Fields session;
    };
    records::PointerMap<ShapeKeys> keys_;
    Keys parsed_keys_;  // for fields parsed from text
};

}  // namespace qm::json::formats::jsonl
