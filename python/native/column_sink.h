// A trace's occurrences as columns, filled from the decoded fields as the
// engine hands them over: the events (seq, timestamp, the event's number,
// the session, the payload and reason of those that did not decode) or the
// rows of one event's table, with the columns, names and values that the
// database's event table and events view would hold. What the database
// would keep in a way these columns cannot say (a value of another type than
// its column's) sets `unsupported`, and the caller reads the database then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qm-json/engine/event_sink.h"
#include "qm-json/formats/sqlite/event_rows.h"
#include "qm-json/formats/sqlite/unique_names.h"
#include "qm-json/records/flat_record.h"
#include "qm-json/records/record_reader.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::native {

// One name the trace announced, as event_names holds it.
struct NameRow {
    std::string name;        // UTF-8 text (U+FFFD for bytes that are not)
    std::string short_name;  // the same
    std::optional<std::string> stage;
    std::optional<std::string> table;
    const json::records::EventRule* rule = nullptr;
    std::string text;  // as announced
    uint64_t decoded = 0;
};

// A column of an event table, as the frame reads it.
struct TableColumn {
    enum class Kind : uint8_t { integer, real, text, blob };
    std::string name;
    std::string type;  // the field's type as the columns table gives it
    std::string unit;
    Kind kind = Kind::integer;
    std::vector<int64_t> integers;                    // integer
    std::vector<uint8_t> nulls;                       // integer
    std::vector<double> reals;                        // real: NaN for NULL
    std::vector<std::optional<std::string>> objects;  // text, blob
    void null();
    size_t rows() const;
};

// What a read asks for: the events, or the table of one known event.
struct ReadRequest {
    bool events = true;
    const json::records::EventRule* rule = nullptr;  // the event of the table, when !events
    std::string event;                               // its full name
};

class ColumnSink final : public json::engine::EventSink {
  public:
    ColumnSink(const json::records::TimelineRules* rules, ReadRequest request);

    void trace_start(uint64_t timestamp) override { start_ = timestamp; }
    size_t add_name(const json::records::EventName& name) override;
    void decoded(const json::engine::Occurrence& occ, const json::records::RecordJson& record) override;
    void undecoded(const json::engine::Occurrence& occ, std::string_view reason) override;
    json::records::RecordNeeds record_needs() const override { return {.fields = true, .text = false}; }

    // After the conversion: the table name of each name, as the database
    // names them (the description's events first, in name order, then the
    // others that decoded, in the order first seen).
    void name_tables();

    std::optional<uint64_t> start() const { return start_; }
    const std::vector<NameRow>& names() const { return names_; }
    // Why the columns cannot stand for the database's, or empty.
    const std::string& unsupported() const { return unsupported_; }

    // The events.
    std::vector<int64_t> seq, timestamp;
    std::vector<int32_t> event;  // event_names.event, -1 for an id never announced
    std::vector<int64_t> session;
    std::vector<uint8_t> session_null;
    struct Undecoded {
        size_t row;
        std::string raw, reason;
    };
    std::vector<Undecoded> undecoded_rows;

    // The event table.
    std::vector<int64_t> table_seq, table_timestamp;
    std::vector<TableColumn> columns;  // in the table's order, companions included (NaN markers left out)

  private:
    void table_row(uint64_t seq, uint64_t timestamp, std::span<const json::records::FlatValue> row);
    size_t column_for(const json::records::FlatValue& v);
    void put(size_t main, const json::records::FlatValue* v);
    void unsupported(std::string why) {
        if (unsupported_.empty()) unsupported_ = std::move(why);
    }

    const json::records::TimelineRules* rules_;
    ReadRequest request_;
    std::optional<uint64_t> start_;
    std::vector<NameRow> names_;
    json::records::RecordReader reader_;
    json::records::Flattener flattener_;
    json::formats::sqlite::TableLayout layout_;
    std::vector<size_t> main_of_;                      // by layout column: its TableColumn
    std::unordered_map<std::string, size_t> by_path_;  // layout column by path
    std::vector<uint8_t> seen_;                        // by layout column, in the current row
    std::string unsupported_;
};

// The table names of the description's events, as the database gives them.
std::unordered_map<std::string, std::string> described_tables(const json::records::TimelineRules& rules,
                                                              json::formats::sqlite::UniqueNames& names);

}  // namespace qm::native
