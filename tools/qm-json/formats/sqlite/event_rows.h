// The event tables of one part of a database, filled on that part's writer
// thread: each record is parsed and flattened there, so that the thread
// that converts the trace only hands the record's text on. A table is made
// at its event's first record, with a column per field of the event's
// timeline rule, then per field its records show; a later record with a new
// field adds its column.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm-json/formats/sqlite/unique_names.h"
#include "qm-json/records/flat_record.h"
#include "qm-json/records/parsed_record.h"
#include "qm-json/records/record_view.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::formats::sqlite {

// A record field's column, and the column beside it: the bytes of a byte
// string (<name>_bytes), the NaN marker of a float (<name>_nan).
struct FieldColumn {
    enum class Companion : uint8_t { none, bytes, nan };
    std::string path;  // "packet.session_id"
    std::string type;  // "u8" ... "u64", "i16" ... "i64", "f32", "bytes", or "json" when unknown
    std::string name;
    Companion companion = Companion::none;
    std::string companion_name;
};

// The columns of one event's table, in order after "trace" and "seq".
struct TableLayout {
    TableLayout() {
        names.reserve("trace");
        names.reserve("seq");
    }

    const records::EventRule* rule = nullptr;
    std::vector<FieldColumn> columns;
    UniqueNames names;  // the columns' names so far
    bool created = false;

    // A field's column (and its companion), named after its path.
    void add(const std::string& path, const std::string& type);
    // The columns of the rule's fields.
    void add_rule_fields();
};

// Whether values of the type are floats: their NaN is NULL with a marker.
bool is_float_type(std::string_view type);

// One record of an event, for EventRows::insert.
struct EventRecord {
    uint64_t seq = 0;
    std::string_view json;
};

class EventRows {
  public:
    // Rows that one statement inserts at most: SQLite keeps its place in
    // the table from row to row, where single rows would each search for it.
    static constexpr size_t kRowsPerInsert = 16;

    EventRows(sqlite3* db, int64_t trace) : db_(db), trace_(trace) {}
    EventRows(const EventRows&) = delete;
    EventRows& operator=(const EventRows&) = delete;
    ~EventRows();

    // The table of slot, for the rule's event (null: no rule).
    void define(size_t slot, const records::EventRule* rule);
    // Records of slot's event, in order; false when SQLite failed (its
    // message is the database's).
    bool insert(size_t slot, std::span<const EventRecord> records);

    // The name of slot's table in the part file.
    static std::string part_table(size_t slot) {
        std::string name = std::to_string(slot);
        name.insert(name.begin(), 't');
        return name;
    }
    // Slot's table, or null when this part holds none.
    const TableLayout* table(size_t slot) const;

  private:
    struct Table {
        TableLayout layout;
        sqlite3_stmt* one = nullptr;   // a row
        sqlite3_stmt* many = nullptr;  // kRowsPerInsert rows
    };
    struct Row {
        uint64_t seq = 0;
        std::vector<records::FlatValue> values;
        std::span<const records::FlatValue> fields;
        bool in_order = false;
    };

    bool create(size_t slot, Table& t);
    bool add_columns(size_t slot, Table& t, const Row& row);
    bool prepare(size_t slot, Table& t);
    bool flush(Table& t, size_t rows);
    int bind(const Table& t, sqlite3_stmt* s, int first, const Row& row);

    sqlite3* db_;
    int64_t trace_;
    std::vector<std::unique_ptr<Table>> tables_;  // by slot
    records::ParsedRecord parsed_;
    records::RecordView view_;
    std::vector<Row> rows_ = std::vector<Row>(kRowsPerInsert);  // flattened, waiting for their statement
};

}  // namespace qm::json::formats::sqlite
