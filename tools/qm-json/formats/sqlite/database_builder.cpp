/*
 * Builds the final database with SQL that runs inside SQLite: the part files are attached under
 * the names p0, p1 and so on, and their rows are pulled into main. The first add(), or finish() if
 * no trace came, opens the file and makes the tables; each add() then finds or makes an event's
 * table, widens it to the part's columns and copies. Errors stick: the first one stays in error_
 * and exec() does nothing after it, so many calls here drop its result and look at error_ later.
 * finish() comes last, because the counters view is made from the columns that the tables have by
 * then.
 */
#include "qm-json/formats/sqlite/database_builder.h"

#include <algorithm>

#include "qm-json/formats/sqlite/column_docs.h"
#include "qm-json/formats/sqlite/schema.h"
#include "qm-json/formats/sqlite/sqlite_statement.h"
#include "qm-json/formats/sqlite/sqlite_writer.h"
#include "qm-json/output/json_text.h"
#include "qm-json/records/event_name.h"

namespace qm::json::formats::sqlite {

namespace {

// The version of the database's layout, for readers to check.
constexpr int64_t kFormat = 2;

// Compares paths and types in order but not column names, since a copy by position does not need
// them. Companions need no test of their own: TableLayout::add() derives them from the type.
bool same_columns(const TableLayout& a, const TableLayout& b) {
    if (a.columns.size() != b.columns.size()) return false;
    for (size_t i = 0; i < a.columns.size(); ++i) {
        if (a.columns[i].path != b.columns[i].path || a.columns[i].type != b.columns[i].type) return false;
    }
    return true;
}

// Path and type must both match, so one path seen with two types counts as two columns.
const FieldColumn* find_column(const TableLayout& layout, const FieldColumn& like) {
    for (const FieldColumn& c : layout.columns) {
        if (c.path == like.path && c.type == like.type) return &c;
    }
    return nullptr;
}

// A view and not a copy: s has to outlive the run of the statement it is bound to.
std::string_view bytes_of(const std::string& s) { return s; }

}  // namespace

// Opens nothing yet; the first add() or finish() does. settings is kept by reference and must
// outlive the builder.
DatabaseBuilder::DatabaseBuilder(std::string path, bool in_place, const Settings& settings)
    : path_(std::move(path)), in_place_(in_place), settings_(settings) {
    // The schema's own table names are set aside before the first take(), so that no event's table
    // can claim one of them.
    for (const std::string_view own : schema::own_names()) table_names_.reserve(own);
}

// Closes a builder that was dropped before finish() was through; sqlite3_close() does nothing with
// a null handle.
DatabaseBuilder::~DatabaseBuilder() { sqlite3_close(db_); }

// Keeps the first error only, as later ones tend to follow from it. Call it right after the
// failing SQLite call, since sqlite3_errmsg() tells of the latest one. It returns false so that
// callers can return its result.
bool DatabaseBuilder::fail(const std::string& what) {
    if (error_.empty()) error_ = what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
    return false;
}

// Runs one or more statements separated by semicolons. Once error_ is set it returns false without
// touching the database, which is what lets callers run a sequence and check at its end.
bool DatabaseBuilder::exec(const std::string& sql) {
    if (!error_.empty()) return false;
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK ||
           fail("cannot write the database");
}

bool DatabaseBuilder::open() {
    // Set before the attempt, so that a failed open is not tried again by the next add(), which
    // stops at error_ instead.
    opened_ = true;
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        return fail("cannot open the database");
    }
    // The page size counts only while the file is still empty; an in-place part keeps the one it
    // has. With the journal off SQLite cannot roll back, so a file whose build failed is not to be
    // used. A negative cache_size is in KiB. The BEGIN at the end stays open until the COMMIT
    // below.
    if (!exec("PRAGMA page_size = " + std::to_string(FileSetup::kPageSize) +
              "; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
              "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -" +
              std::to_string(FileSetup::kDatabaseCacheKib) + "; BEGIN")) {
        return false;
    }
    exec(schema::kSmallTables);
    // In place, the file is the first trace's occurrences part and has this table with its rows
    // already.
    if (!in_place_) exec(schema::occurrences_table(settings_.sqlite_json));
    exec(std::string(schema::kSlices) + "; " + schema::kJourneySteps);
    // Every event the description knows gets its table, occurring or not,
    // so that a query does not depend on what a trace happened to hold.
    if (settings_.timeline != nullptr) {
        std::vector<const std::string*> names;
        for (const auto& [name, rule] : settings_.timeline->events) names.push_back(&name);
        // Sorted so that names are handed out in the same order on each run: where two events
        // share a stem, the one that sorts first has first claim to it.
        std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });
        for (const std::string* name : names) table_for(*name, settings_.timeline->find(*name), nullptr);
    }
    // Needs the event tables made above, as it walks tables_ for the names that labels refer to.
    write_labels_and_kinds();
    return exec("COMMIT");
}

// Returns the event's table, making it on first use. For a table that exists, rule and seen are
// ignored, so the caller still has to widen it. The reference stays good while tables_ grows,
// because each EventTable has its own allocation.
DatabaseBuilder::EventTable& DatabaseBuilder::table_for(const std::string& event,
                                                        const records::EventRule* rule,
                                                        const TableLayout* seen) {
    if (const auto it = by_event_.find(event); it != by_event_.end()) return *it->second;
    auto t = std::make_unique<EventTable>();
    t->event = event;
    t->rule = rule;
    t->name = table_names_.take(
        table_stem(rule != nullptr ? std::string_view(rule->short_name) : records::short_name_of(event)));
    // Taking over the part's layout makes the new table match it column for column, so widen()
    // finds nothing to add and copy() can take the short way. Without a part, as in open(), the
    // rule's fields make the columns.
    if (seen != nullptr) {
        t->layout = *seen;
    } else {
        t->layout.rule = rule;
        t->layout.add_rule_fields();
    }
    EventTable& made = *t;
    tables_.push_back(std::move(t));
    by_event_.emplace(event, &made);
    create(made);
    return made;
}

// Makes the table and documents it from its first column on. table_for() drops the result: a
// failure stays in error_ and stops the copy that follows.
bool DatabaseBuilder::create(EventTable& t) {
    if (!exec(schema::event_table(t.name, t.layout))) return false;
    document_table(t, 0);
    return true;
}

// Writes the rows of the "columns" table for the layout's columns from index from on. 0 means a
// new table and adds trace and seq; widen() passes the old column count, so only what it added is
// written. Names and paths go in as quoted literals, and all rows go to SQLite in one exec().
void DatabaseBuilder::document_table(const EventTable& t, size_t from) {
    std::string sql;
    const auto doc = [&](const std::string& column, const std::string& type, const std::string& storage,
                         const std::string& unit, const std::string& description) {
        sql += "INSERT OR REPLACE INTO columns VALUES (" + quote_literal(t.name) + ", " +
               quote_literal(column) + ", " + quote_literal(type) + ", " + quote_literal(storage) + ", " +
               quote_literal(unit) + ", " + quote_literal(description) + ");";
    };
    const std::string event = output::utf8_text(t.event);
    if (from == 0) {
        doc("trace", "u32", "", "", "events.trace of the occurrence");
        doc("seq", "u64", "", "", "events.seq of the occurrence of " + event);
    }
    for (size_t i = from; i < t.layout.columns.size(); ++i) {
        const FieldColumn& c = t.layout.columns[i];
        const std::string path = output::utf8_text(c.path);
        doc(c.name, c.type, storage_of(c.type), unit_of(c.name), "the record's field " + path);
        if (c.companion == FieldColumn::Companion::bytes) {
            doc(c.companion_name, "bytes", "BLOB", "", "the bytes of " + path);
        } else if (c.companion == FieldColumn::Companion::nan) {
            doc(c.companion_name, "u8", "", "",
                "1 where " + path + " was NaN (NULL in " + c.name + "), else 0");
        }
    }
    exec(sql);
}

// Adds to the table the part's columns that it lacks. If field x was u32 in one trace and is f64
// in the next, it gets a second column under a name of its own, and rows already there read NULL
// in it. It has to run before copy(), which counts on finding each column of the part.
bool DatabaseBuilder::widen(EventTable& t, const TableLayout& part) {
    const size_t before = t.layout.columns.size();
    for (const FieldColumn& c : part.columns) {
        if (find_column(t.layout, c) == nullptr) t.layout.add(c.path, c.type);
    }
    // Value column first, then its companion, in the layout's order: the whole-row copy goes by
    // position and relies on it.
    for (size_t i = before; i < t.layout.columns.size(); ++i) {
        const FieldColumn& c = t.layout.columns[i];
        const std::string alter = "ALTER TABLE main." + quote_identifier(t.name) + " ADD COLUMN ";
        std::string sql = alter + quote_identifier(c.name) + " " + sql_type_of(c.type);
        if (c.companion == FieldColumn::Companion::bytes)
            sql += "; " + alter + quote_identifier(c.companion_name) + " BLOB";
        if (c.companion == FieldColumn::Companion::nan)
            sql += "; " + alter + quote_identifier(c.companion_name) + " INTEGER";
        if (!exec(sql)) return false;
    }
    if (t.layout.columns.size() > before) document_table(t, before);
    return true;
}

// A part's table whose columns are the database table's, in order, moves
// whole (SQLite copies its records without taking them apart); else column
// by column.
bool DatabaseBuilder::copy(const EventTable& t, const TableLayout& part, const std::string& from) {
    if (same_columns(t.layout, part)) {
        return exec("INSERT INTO main." + quote_identifier(t.name) + " SELECT * FROM " + from);
    }
    // Columns are paired by path and type, as the same field can have different names on the two
    // sides. Columns of the table that the part lacks are not listed and become NULL.
    std::string into = "trace, seq", values = "trace, seq";
    for (const FieldColumn& c : part.columns) {
        // Not null, because widen() has just added whatever was missing.
        const FieldColumn* target = find_column(t.layout, c);
        into += ", " + quote_identifier(target->name);
        values += ", " + quote_identifier(c.name);
        if (c.companion != FieldColumn::Companion::none) {
            into += ", " + quote_identifier(target->companion_name);
            values += ", " + quote_identifier(c.companion_name);
        }
    }
    return exec("INSERT INTO main." + quote_identifier(t.name) + " (" + into + ") SELECT " + values +
                " FROM " + from);
}

// Attaches the trace's parts, copies their rows in one transaction and detaches them, so that the
// names p0, p1 and so on are free for the next trace.
bool DatabaseBuilder::add(const TraceSummary& trace) {
    if (!opened_ && !open()) return false;
    if (!error_.empty()) return false;
    // Only the first trace can be in place: main is then its occurrences part, which must be
    // neither attached nor copied into itself.
    const bool occurrences_here = in_place_ && traces_ == 0;
    ++traces_;
    // Parts are attached outside a transaction, as SQLite requires.
    for (size_t p = 0; p < trace.parts.size(); ++p) {
        if (p == Parts::kOccurrences && occurrences_here) continue;
        if (!exec("ATTACH " + quote_literal(trace.parts[p]) + " AS p" + std::to_string(p))) return false;
    }
    exec("BEGIN");
    if (!occurrences_here) exec("INSERT INTO main.occurrences SELECT * FROM p0.occurrences");
    const std::string timeline = "p" + std::to_string(Parts::kTimeline);
    for (const char* table : {"slices", "journey_steps"}) {
        exec(std::string("INSERT INTO main.") + table + " SELECT * FROM " + timeline + "." + table);
    }
    // A slot is the index of an event name in both names and tables, and it also gives the name of
    // the table in the part file.
    for (size_t slot = 0; slot < trace.names.size() && error_.empty(); ++slot) {
        const LoadedName& name = *trace.names[slot];
        const TableLayout& part = trace.tables[slot];
        // An event that no description knows has a table once a record of
        // it decoded: names that never do make no empty tables.
        if (!part.created && name.rule == nullptr) continue;
        EventTable& t = table_for(name.text, name.rule, &part);
        // An event with a rule but no decoded record has its table in the database by now, and no
        // rows to bring.
        if (!part.created) continue;
        if (widen(t, part))
            copy(t, part, "p" + std::to_string(name.part) + "." + EventRows::part_table(slot));
    }
    // After the event tables, because event_names records the table that each event got, looked up
    // in by_event_.
    write_trace_rows(trace);
    exec("COMMIT");
    // After the COMMIT, since SQLite does not detach a database inside a transaction.
    for (size_t p = 0; p < trace.parts.size(); ++p) {
        if (p == Parts::kOccurrences && occurrences_here) continue;
        exec("DETACH p" + std::to_string(p));
    }
    // One trace whose clock went back is enough for finish() to make the time index.
    if (!trace.monotonic) any_clock_back_ = true;
    return error_.empty();
}

bool DatabaseBuilder::write_trace_rows(const TraceSummary& trace) {
    const TraceFile& file = trace.file;
    Statement traces(db_, "INSERT INTO traces VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Held in locals because the statement reads bound text only when it runs.
    const std::string path = output::utf8_text(file.path), resolved = output::utf8_text(file.resolved);
    traces.integer(1, trace.trace);
    traces.text(2, path);
    traces.blob(3, file.path);
    if (file.resolved.empty()) {
        traces.null(4);
        traces.null(5);
    } else {
        traces.text(4, resolved);
        traces.blob(5, file.resolved);
    }
    if (file.size) {
        traces.unsigned_integer(6, *file.size);
    } else {
        traces.null(6);
    }
    if (trace.device_id) {
        traces.unsigned_integer(7, *trace.device_id);
    } else {
        traces.null(7);
    }
    if (trace.start_timestamp) {
        traces.unsigned_integer(8, *trace.start_timestamp);
    } else {
        traces.null(8);
    }
    if (trace.end_timestamp) {
        traces.unsigned_integer(9, *trace.end_timestamp);
        // An end without a start gives a duration of 0, as the end then stands for both.
        const uint64_t start = trace.start_timestamp.value_or(*trace.end_timestamp);
        // The timestamps are unsigned, so the smaller is taken from the larger and the sign is set
        // after: start 5000000000 and end 3000000000 give -2.0, where a plain difference would
        // wrap to a huge number.
        traces.real(10, *trace.end_timestamp >= start
                            ? static_cast<double>(*trace.end_timestamp - start) / 1e9
                            : -static_cast<double>(start - *trace.end_timestamp) / 1e9);
    } else {
        traces.null(9);
        traces.null(10);
    }
    traces.unsigned_integer(11, trace.occurrences);
    traces.unsigned_integer(12, trace.unannounced);
    traces.integer(13, trace.monotonic ? 1 : 0);
    traces.integer(14, trace.fault.empty() ? 1 : 0);
    if (trace.fault.empty()) {
        traces.null(15);
    } else {
        traces.text(15, trace.fault);
    }
    if (!traces.valid() || !traces.run()) return fail("cannot write the traces table");

    Statement meta(db_, "INSERT INTO meta VALUES (?, ?, ?)");
    // Writes one key and value for this trace. The value's exact type picks how it is bound:
    // uint64_t and int64_t as integers, anything else as text. That is why callers cast, as for
    // "complete".
    const auto put = [&](const char* key, const auto& value) {
        meta.integer(1, trace.trace);
        meta.text(2, key);
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, uint64_t>) {
            meta.unsigned_integer(3, value);
        } else if constexpr (std::is_same_v<V, int64_t>) {
            meta.integer(3, value);
        } else {
            meta.text(3, value);
        }
        return meta.run();
    };
    const std::string source = output::utf8_text(file.name);
    bool ok = meta.valid() && put("source", std::string_view(source));
    // Bound by hand, as put() has no case for a blob.
    meta.integer(1, trace.trace);
    meta.text(2, "source_bytes");
    meta.blob(3, file.name);
    // Once ok is false the && keeps the remaining rows from being run, and a single check at the
    // end reports it.
    ok = ok && meta.run();
    ok = ok && put("occurrences", trace.occurrences);
    ok = ok && put("complete", static_cast<uint64_t>(trace.fault.empty() ? 1 : 0));
    // "fault" and "trace_start" have a row only where there is a value, so a missing key means
    // there was none.
    if (!trace.fault.empty()) ok = ok && put("fault", std::string_view(trace.fault));
    if (trace.start_timestamp) ok = ok && put("trace_start", *trace.start_timestamp);
    ok = ok && put("format", kFormat);
    ok = ok && put("converter", std::string_view(settings_.generator));
    ok = ok && put("options", std::string_view(settings_.content_options));
    if (!ok) return fail("cannot write the meta table");

    Statement names(db_, "INSERT INTO event_names VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& n : trace.names) {
        // The same choice that table_for() makes for the table's stem.
        const std::string_view short_bytes =
            n->rule != nullptr ? std::string_view(n->rule->short_name) : records::short_name_of(n->text);
        const std::string name = output::utf8_text(n->text), short_name = output::utf8_text(short_bytes);
        names.integer(1, trace.trace);
        // Ids count from 1: slot 0 is stored as 1.
        names.unsigned_integer(2, n->slot + 1);
        names.text(3, name);
        names.blob(4, bytes_of(n->text));
        names.text(5, short_name);
        names.blob(6, short_bytes);
        if (n->rule != nullptr && settings_.timeline != nullptr) {
            names.text(7, settings_.timeline->stages[n->rule->stage]);
        } else {
            names.null(7);
        }
        if (const auto t = by_event_.find(n->text); t != by_event_.end()) {
            names.text(8, t->second->name);
        } else {
            names.null(8);
        }
        names.unsigned_integer(9, n->occurrences);
        names.unsigned_integer(10, n->undecoded);
        // With no occurrence there is no first or last timestamp, so both are NULL and not 0.
        if (n->occurrences > 0) {
            names.unsigned_integer(11, n->first_timestamp);
            names.unsigned_integer(12, n->last_timestamp);
        } else {
            names.null(11);
            names.null(12);
        }
        if (!names.valid() || !names.run()) return fail("cannot write the event_names table");
    }
    return true;
}

// What a value of an enum-like field means, where the description says so,
// and the kinds of journeys with the names of their keys' parts.
bool DatabaseBuilder::write_labels_and_kinds() {
    const records::TimelineRules* rules = settings_.timeline;
    if (rules == nullptr) return true;
    Statement labels(db_, "INSERT INTO labels VALUES (?, ?, ?, ?)");
    for (const auto& t : tables_) {
        if (t->rule == nullptr) continue;
        for (const records::StateRule& s : t->rule->states) {
            // Only a test for equality ties one value to one state; states with another test, or
            // with none, get no label.
            if (!s.when || !s.when->equal) continue;
            const std::string column = records::column_of(s.when->field);
            labels.text(1, t->name);
            labels.text(2, column);
            labels.integer(3, s.when->value);
            labels.text(4, rules->states[s.state]);
            if (!labels.run()) return fail("cannot write the labels table");
        }
    }
    Statement stages(db_, "INSERT INTO stages VALUES (?, ?)");
    // The position in the description is the id, here and for the journey kinds below.
    for (size_t s = 0; s < rules->stages.size(); ++s) {
        stages.integer(1, static_cast<int64_t>(s));
        stages.text(2, rules->stages[s]);
        if (!stages.run()) return fail("cannot write the stages table");
    }
    Statement kinds(db_, "INSERT INTO journey_kinds VALUES (?, ?, ?)");
    for (size_t k = 0; k < rules->journeys.size(); ++k) {
        std::string names = "[";
        // journey_keys may be shorter than journeys; a kind beyond its end gets "[]". Keys a and b
        // give ["a", "b"].
        if (k < rules->journey_keys.size()) {
            for (size_t i = 0; i < rules->journey_keys[k].size(); ++i) {
                if (i > 0) names += ", ";
                output::append_json_string(names, rules->journey_keys[k][i]);
            }
        }
        names += "]";
        kinds.integer(1, static_cast<int64_t>(k));
        kinds.text(2, rules->journeys[k]);
        kinds.text(3, names);
        if (!kinds.run()) return fail("cannot write the journey_kinds table");
    }
    return true;
}

// The counter samples are the event tables' own values: a view over them
// costs nothing while the trace is written. NaN (NULL) and infinities are
// no samples.
std::string DatabaseBuilder::counters_view() const {
    std::string sql = "CREATE VIEW counters AS ";
    bool first = true;
    for (const auto& t : tables_) {
        if (t->rule == nullptr) continue;
        for (const std::string& field : t->rule->counters) {
            // Goes by path alone, so where a field has columns of several types the first one is
            // used.
            const auto c = std::find_if(t->layout.columns.begin(), t->layout.columns.end(),
                                        [&](const FieldColumn& f) { return f.path == field; });
            if (c == t->layout.columns.end()) continue;
            const std::string stage = settings_.timeline->stages[t->rule->stage];
            const std::string column = "t." + quote_identifier(c->name);
            if (!first) sql += " UNION ALL ";
            first = false;
            // 9e999 is beyond a double and reads as infinity, so abs(value) < 9e999 holds for
            // finite numbers only. typeof() drops NULL and text before that. time_s is NULL for a
            // trace without a start timestamp.
            sql += "SELECT t.trace, " + quote_literal(stage + "." + field) + " AS track, " +
                   quote_literal(stage) + " AS stage, " + quote_literal(field) +
                   " AS field, o.session_id, t.seq, o.timestamp, (o.timestamp - tr.start_timestamp) / 1e9 AS "
                   "time_s, " +
                   column + " AS value FROM " + quote_identifier(t->name) +
                   " t JOIN occurrences o ON o.trace = t.trace AND o.seq = t.seq JOIN traces tr ON tr.trace "
                   "= t.trace "
                   "WHERE typeof(" +
                   column + ") = 'integer' OR (typeof(" + column + ") = 'real' AND abs(" + column +
                   ") < 9e999)";
        }
    }
    // A view needs a SELECT: without counters this one gives the same column names and, by WHERE
    // 0, no rows, so queries on it still work.
    if (first) {
        sql +=
            "SELECT NULL AS trace, NULL AS track, NULL AS stage, NULL AS field, NULL AS session_id, NULL AS "
            "seq, "
            "NULL AS timestamp, NULL AS time_s, NULL AS value WHERE 0";
    }
    return sql;
}

bool DatabaseBuilder::write_own_columns() {
    Statement own(db_, "INSERT OR REPLACE INTO columns VALUES (?, ?, ?, ?, ?, ?)");
    for (const schema::OwnColumn& c : schema::own_columns(settings_.sqlite_json)) {
        own.text(1, c.table);
        // Of the schema's own columns only u64 ones get a note on storage; the others get an empty
        // one.
        own.text(2, c.column);
        // Bound text is not copied: it must outlive run().
        const std::string storage = c.type == std::string_view("u64") ? storage_of("u64") : "";
        own.text(3, c.type);
        own.text(4, storage);
        own.text(5, c.unit);
        own.text(6, c.description);
        if (!own.run()) return fail("cannot write the columns table");
    }
    return true;
}

bool DatabaseBuilder::finish() {
    // With no trace added the file is still opened here, which gives a database with its tables
    // but no trace rows.
    if (!opened_ && !open()) return false;
    exec("BEGIN");
    if (!write_own_columns()) return false;
    exec(schema::events_view(settings_.sqlite_json));
    exec(counters_view());
    exec(schema::kJourneysView);
    // Timestamps that only grow keep seq's order: an index by time would
    // repeat the table's own order.
    if (any_clock_back_) exec(schema::kTimeIndex);
    exec("COMMIT");
    if (error_.empty() && sqlite3_close(db_) != SQLITE_OK) fail("cannot close the database");
    db_ = nullptr;
    return error_.empty();
}

}  // namespace qm::json::formats::sqlite
