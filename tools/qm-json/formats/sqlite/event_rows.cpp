/*
 * Writes event records, given as JSON, into the tables of a part file, one table for each slot.
 * insert() flattens each record into a waiting row, and flush() writes a full batch with one
 * many-row statement and what is left over row by row. The layout decides the order of the table's
 * columns and of the statements' parameters alike, so a change to it means altering the table and
 * preparing both statements again. define() has to come before insert() for a slot; the table
 * itself is made with the first record.
 */
#include "qm-json/formats/sqlite/event_rows.h"

#include <algorithm>
#include <cmath>

#include "qm-json/formats/sqlite/column_docs.h"
#include "qm-json/formats/sqlite/schema.h"
#include "qm-json/formats/sqlite/sqlite_statement.h"
#include "qm-json/output/json_text.h"

namespace qm::json::formats::sqlite {

bool is_float_type(std::string_view type) { return type == "f32" || type == "f64"; }

// Adds a column and, for bytes and floats, its companion. Both names come from the same pool, so
// neither repeats another of the table: an f64 column x gets x_nan beside it, if that name is
// free.
void TableLayout::add(const std::string& path, const std::string& type) {
    FieldColumn c;
    c.path = path;
    c.type = type;
    std::string stem = records::column_of(path);
    std::replace(stem.begin(), stem.end(), '\0', '_');  // SQL text ends at a NUL
    c.name = names.take(stem);
    if (type == "bytes") {
        c.companion = FieldColumn::Companion::bytes;
        c.companion_name = names.take(c.name + "_bytes");
    } else if (is_float_type(type)) {
        c.companion = FieldColumn::Companion::nan;
        c.companion_name = names.take(c.name + "_nan");
    }
    columns.push_back(std::move(c));
}

void TableLayout::add_rule_fields() {
    if (rule == nullptr) return;
    for (const records::FieldType& f : rule->fields) add(f.path, f.type);
}

EventRows::~EventRows() {
    for (const auto& t : tables_) {
        // define() may leave gaps: slots below the one defined stay null until their turn.
        if (t == nullptr) continue;
        sqlite3_finalize(t->one);
        sqlite3_finalize(t->many);
    }
}

// Null for a slot that was not defined. A layout can exist without its table; its created flag
// tells.
const TableLayout* EventRows::table(size_t slot) const {
    return slot < tables_.size() && tables_[slot] != nullptr ? &tables_[slot]->layout : nullptr;
}

// Sets up the layout only; without a rule it starts empty and grows from the records. Call it once
// for a slot, as it replaces the layout there.
void EventRows::define(size_t slot, const records::EventRule* rule) {
    if (tables_.size() <= slot) tables_.resize(slot + 1);
    tables_[slot] = std::make_unique<Table>();
    tables_[slot]->layout.rule = rule;
    tables_[slot]->layout.add_rule_fields();
}

// Builds the statements from the layout: two parameters for trace and seq, one for each column and
// one more for each companion. A u32 and an f64 column make 2 + 1 + 2 = 5 for a row. No columns
// are named, so the order must be the table's.
bool EventRows::prepare(size_t slot, Table& t) {
    std::string row = "(?, ?";
    for (const FieldColumn& c : t.layout.columns)
        row += c.companion == FieldColumn::Companion::none ? ", ?" : ", ?, ?";
    row += ")";
    std::string one = "INSERT INTO " + part_table(slot) + " VALUES " + row;
    std::string many = one;
    for (size_t r = 1; r < kRowsPerInsert; ++r) many += ", " + row;
    // The old statements have too few parameters after a column was added; on the first call they
    // are null, which sqlite3_finalize() ignores.
    sqlite3_finalize(t.one);
    sqlite3_finalize(t.many);
    t.one = t.many = nullptr;
    return sqlite3_prepare_v2(db_, one.c_str(), static_cast<int>(one.size()), &t.one, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, many.c_str(), static_cast<int>(many.size()), &t.many, nullptr) ==
               SQLITE_OK;
}

bool EventRows::create(size_t slot, Table& t) {
    const std::string sql = schema::event_table(part_table(slot), t.layout);
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    t.layout.created = true;
    return prepare(slot, t);
}

// Fields the table does not have yet, from row: a byte string gets the
// bytes column beside it even when no rule says so.
bool EventRows::add_columns(size_t slot, Table& t, const Row& row) {
    const size_t before = t.layout.columns.size();
    for (const records::FlatValue& v : row.fields) {
        // By path alone, unlike DatabaseBuilder's find_column(): a value of another type goes into
        // the column that is there.
        const auto known = std::find_if(t.layout.columns.begin(), t.layout.columns.end(),
                                        [&](const FieldColumn& c) { return c.path == v.path; });
        if (known != t.layout.columns.end()) continue;
        t.layout.add(v.path,
                     v.type == "json" && v.kind == records::FlatValue::Kind::bytes ? "bytes" : v.type);
    }
    // The first record makes the table with the rule's fields and its own extra ones at once, so
    // nothing needs altering.
    if (!t.layout.created) return create(slot, t);
    if (t.layout.columns.size() == before) return true;
    for (size_t i = before; i < t.layout.columns.size(); ++i) {
        const FieldColumn& c = t.layout.columns[i];
        const std::string alter = "ALTER TABLE " + part_table(slot) + " ADD COLUMN ";
        std::string sql = alter + quote_identifier(c.name);
        const std::string type = sql_type_of(c.type);
        if (!type.empty()) sql += " " + type;
        if (c.companion == FieldColumn::Companion::bytes)
            sql += "; " + alter + quote_identifier(c.companion_name) + " BLOB";
        if (c.companion == FieldColumn::Companion::nan)
            sql += "; " + alter + quote_identifier(c.companion_name) + " INTEGER";
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    return prepare(slot, t);
}

// False means that SQLite refused something; rows flushed before that have been written. The slot
// must have been defined.
bool EventRows::insert(size_t slot, std::span<const EventRecord> records) {
    Table& t = *tables_[slot];
    const std::vector<records::FieldType>& fields =
        t.layout.rule != nullptr ? t.layout.rule->fields : records::kNoFields;
    size_t waiting = 0;
    for (const EventRecord& record : records) {
        Row& row = rows_[waiting];
        row.seq = record.seq;
        view_ = parsed_.parse(record.json);
        row.fields = records::flatten_record(view_, fields, row.values);
        // A record has its fields in the order of its table's columns,
        // unless it brings fields that no rule names.
        const std::vector<FieldColumn>& columns = t.layout.columns;
        // In order means the same count and the same path at each place, so that bind() can go by
        // index. With columns a and b, a record with only a is not in order but brings nothing new
        // either: it is bound by search and b becomes NULL.
        row.in_order = t.layout.created && row.fields.size() == columns.size();
        for (size_t i = 0; row.in_order && i < row.fields.size(); ++i) {
            row.in_order = row.fields[i].path == columns[i].path;
        }
        if (!row.in_order) {
            const bool fresh =
                !t.layout.created || std::any_of(row.fields.begin(), row.fields.end(), [&](const auto& v) {
                    return std::none_of(columns.begin(), columns.end(),
                                        [&](const FieldColumn& c) { return c.path == v.path; });
                });
            if (fresh) {
                // The rows before it go in as the table was.
                if (!flush(t, waiting)) return false;
                // The record that brought the new field becomes the first of the next batch. From
                // here it is rows_[0] and no longer row, and as in_order stays false its values
                // are found by path.
                std::swap(rows_[0], row);
                waiting = 0;
                if (!add_columns(slot, t, rows_[0])) return false;
            }
        }
        if (++waiting == kRowsPerInsert && !flush(t, waiting)) return false;
        if (waiting == kRowsPerInsert) waiting = 0;
    }
    return flush(t, waiting);
}

bool EventRows::flush(Table& t, size_t rows) {
    if (rows == kRowsPerInsert) {
        int at = 1;
        // bind() returns the next free parameter, where the next row starts: with 5 to a row, the
        // second begins at 6.
        for (size_t r = 0; r < rows; ++r) at = bind(t, t.many, at, rows_[r]);
        const int rc = sqlite3_step(t.many);
        // Reset whatever the result, since SQLite refuses to bind to a statement that was stepped
        // and not reset.
        sqlite3_reset(t.many);
        return rc == SQLITE_DONE;
    }
    for (size_t r = 0; r < rows; ++r) {
        bind(t, t.one, 1, rows_[r]);
        const int rc = sqlite3_step(t.one);
        sqlite3_reset(t.one);
        if (rc != SQLITE_DONE) return false;
    }
    return true;
}

// Binds one row from parameter first on. Each parameter is set, if only to NULL, because bindings
// survive sqlite3_reset() and a skipped one would repeat an earlier row's value.
int EventRows::bind(const Table& t, sqlite3_stmt* s, int first, const Row& row) {
    int i = first;
    sqlite3_bind_int64(s, i++, trace_);
    sqlite3_bind_int64(s, i++, static_cast<int64_t>(row.seq));
    const std::vector<FieldColumn>& columns = t.layout.columns;
    for (size_t k = 0; k < columns.size(); ++k) {
        const FieldColumn& c = columns[k];
        const records::FlatValue* v = nullptr;
        if (row.in_order) {
            v = &row.fields[k];
        } else {
            const auto it = std::find_if(row.fields.begin(), row.fields.end(),
                                         [&](const records::FlatValue& f) { return f.path == c.path; });
            if (it != row.fields.end()) v = &*it;
        }
        const records::FlatValue::Kind kind = v != nullptr ? v->kind : records::FlatValue::Kind::null;
        bool nan = false;
        switch (kind) {
            case records::FlatValue::Kind::null:
                sqlite3_bind_null(s, i);
                break;
            case records::FlatValue::Kind::unsigned_integer:
                // The same 64 bits: SQLite would make a large one an inexact REAL.
                sqlite3_bind_int64(s, i, static_cast<int64_t>(v->u));
                break;
            case records::FlatValue::Kind::signed_integer:
                sqlite3_bind_int64(s, i, v->i);
                break;
            case records::FlatValue::Kind::real:
                // SQLite holds no NaN: NULL, so that aggregates pass it over,
                // and the marker says what it was.
                nan = std::isnan(v->d);
                if (nan) {
                    sqlite3_bind_null(s, i);
                } else {
                    sqlite3_bind_double(s, i, v->d);
                }
                break;
            case records::FlatValue::Kind::text:
                // SQLITE_STATIC makes no copy, so the row's text must stay in place until flush()
                // has stepped the statement.
                sqlite3_bind_text64(s, i, v->text.data(), v->text.size(), SQLITE_STATIC, SQLITE_UTF8);
                break;
            case records::FlatValue::Kind::bytes:
                // Bytes that are valid UTF-8 can also be read as text in the main column; others
                // are NULL there. The companion gets the exact bytes in both cases.
                if (output::is_utf8_text(v->text)) {
                    sqlite3_bind_text64(s, i, v->text.data(), v->text.size(), SQLITE_STATIC, SQLITE_UTF8);
                } else {
                    sqlite3_bind_null(s, i);
                }
                break;
        }
        ++i;
        if (c.companion == FieldColumn::Companion::bytes) {
            if (kind == records::FlatValue::Kind::bytes) {
                sqlite3_bind_blob64(s, i, v->text.data(), v->text.size(), SQLITE_STATIC);
            } else {
                sqlite3_bind_null(s, i);
            }
            ++i;
        } else if (c.companion == FieldColumn::Companion::nan) {
            // Tells the two kinds of NULL apart: NaN gives NULL and 1, a missing field NULL and 0.
            sqlite3_bind_int(s, i, nan ? 1 : 0);
            ++i;
        }
    }
    return i;
}

}  // namespace qm::json::formats::sqlite
