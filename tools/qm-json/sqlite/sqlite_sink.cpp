/*
 * Streams a trace into two SQLite databases at once and merges them into one at the end. Each
 * occurrence becomes a row of occurrences and, when decoded, a row of its event's own table; the
 * timeline, fed the same occurrence, calls back with slices and journey steps. The rows are tied
 * together by seq. Calls must come in this order: begin(), add_name() before an occurrence that
 * uses the name, decoded() or undecoded() for the occurrences, end(), and last close(), which
 * copies the second database into the first.
 */
#include "sqlite/sqlite_sink.h"

#include <algorithm>
#include <cstdio>

#include "json_text.h"
#include "sqlite/column_docs.h"

namespace qm::json {

namespace {

// Tables of the database's own; an event table never takes one of these names.
constexpr std::string_view kOwnTables[] = {"meta",          "events",   "occurrences", "event_names",
                                           "slices",        "counters", "journeys",    "journey_steps",
                                           "journey_kinds", "columns",  "labels"};

// In both databases: filled in the second, copied into the first.
constexpr const char* kJourneySteps =
    "CREATE TABLE journey_steps (journey_id INTEGER NOT NULL, step INTEGER NOT NULL, kind INTEGER NOT NULL, "
    "seq INTEGER NOT NULL, since_previous INTEGER, last INTEGER NOT NULL);";

// Names are stored once in event_names and occurrences carries just their number, so the views
// join them back. The LEFT JOINs keep occurrences whose event is NULL; an inner join would drop
// them. In journeys, lag() looks back within one journey_id, so the first step has a NULL
// previous_stage.
constexpr const char* kSchema = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value);
CREATE TABLE event_names (event INTEGER PRIMARY KEY, name TEXT, short_name TEXT, stage TEXT);
CREATE TABLE occurrences (
    seq INTEGER PRIMARY KEY, timestamp INTEGER NOT NULL, time_s REAL NOT NULL, event INTEGER,
    session_id INTEGER, data TEXT, raw BLOB, error TEXT);
CREATE VIEW events AS
    SELECT o.seq, o.timestamp, o.time_s, n.name, n.short_name, n.stage, o.session_id, o.data, o.raw, o.error
    FROM occurrences o LEFT JOIN event_names n ON n.event = o.event;
CREATE TABLE slices (
    stage TEXT, name TEXT, session_id INTEGER, start INTEGER, start_s REAL, duration INTEGER,
    begin_seq INTEGER, end_seq INTEGER, status TEXT NOT NULL, reason TEXT);
CREATE TABLE journey_kinds (kind INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE VIEW journeys AS
    SELECT k.name AS journey, j.journey_id, o.session_id, j.step, n.stage, n.short_name AS event, j.seq,
           o.timestamp, o.time_s, j.since_previous,
           lag(n.stage) OVER (PARTITION BY j.journey_id ORDER BY j.step) AS previous_stage, j.last
    FROM journey_steps j JOIN occurrences o ON o.seq = j.seq LEFT JOIN event_names n ON n.event = o.event
    JOIN journey_kinds k ON k.kind = j.kind;
CREATE TABLE columns (
    table_name TEXT NOT NULL, column_name TEXT NOT NULL, type TEXT, storage TEXT, unit TEXT,
    description TEXT, PRIMARY KEY (table_name, column_name));
CREATE TABLE labels (
    table_name TEXT NOT NULL, column_name TEXT NOT NULL, value INTEGER NOT NULL, label TEXT NOT NULL);
)sql";

// Made before the rows arrive: their keys grow with the trace, so each insert
// lands at the end of its index, cheaper than sorting everything afterwards.
constexpr const char* kIndexes = R"sql(
CREATE INDEX occurrences_by_time ON occurrences (timestamp);
CREATE INDEX occurrences_by_session ON occurrences (session_id, timestamp);
CREATE INDEX slices_by_session ON slices (session_id, start);
)sql";
// In both databases, so that the copy carries the index along.
constexpr const char* kJourneyIndex =
    "CREATE UNIQUE INDEX journey_steps_in_order ON journey_steps (journey_id, step);";

// The columns of the database's own tables, as the "columns" table tells them.
struct OwnColumn {
    const char* table;
    const char* column;
    const char* type;
    const char* unit;
    const char* description;
};
// Nothing derives these rows from the SQL, so a column added to kSchema or kJourneySteps needs its
// entry here by hand. create_schema() fills in the storage text for u64 columns and leaves it
// empty for the others.
constexpr OwnColumn kOwnColumns[] = {
    {"events", "seq", "u64", "",
     "position of the occurrence in the trace, from 0; the key of every event table"},
    {"events", "timestamp", "u64", "nanoseconds", "the occurrence's timestamp as the trace holds it"},
    {"events", "time_s", "f64", "seconds", "time since the trace's first occurrence"},
    {"events", "name", "text", "", "the full event name; NULL when its id was never announced"},
    {"events", "short_name", "text", "",
     "the event name without its provider; its table bears this name, with _ for any other character than "
     "letters, digits and _"},
    {"events", "stage", "text", "", "the pipeline stage the event belongs to"},
    {"events", "session_id", "u32", "", "the receiver session the record names, wherever it sits in it"},
    {"events", "data", "json", "", "the decoded record as JSON text, as qm-json writes it"},
    {"events", "raw", "bytes", "", "the payload of an occurrence that did not decode"},
    {"events", "error", "text", "", "why the occurrence did not decode"},
    {"occurrences", "seq", "u64", "", "what events.seq is"},
    {"occurrences", "timestamp", "u64", "nanoseconds", "what events.timestamp is"},
    {"occurrences", "time_s", "f64", "seconds", "what events.time_s is"},
    {"occurrences", "event", "u32", "",
     "event_names.event of the occurrence's name; NULL when never announced"},
    {"occurrences", "session_id", "u32", "", "what events.session_id is"},
    {"occurrences", "data", "json", "", "what events.data is"},
    {"occurrences", "raw", "bytes", "", "what events.raw is"},
    {"occurrences", "error", "text", "", "what events.error is"},
    {"event_names", "event", "u32", "", "a number for each name, in the order first seen"},
    {"event_names", "name", "text", "", "the full event name"},
    {"event_names", "short_name", "text", "", "what events.short_name is"},
    {"event_names", "stage", "text", "", "the stage of the event; NULL when no description places it"},
    {"slices", "stage", "text", "", "the stage both ends belong to"},
    {"slices", "name", "text", "", "the slice's name from the timeline description"},
    {"slices", "session_id", "u32", "", "the session, NULL for the device"},
    {"slices", "start", "u64", "nanoseconds", "timestamp of the begin event (of the end, when unmatched)"},
    {"slices", "start_s", "f64", "seconds", "start, since the trace's first occurrence"},
    {"slices", "duration", "u64", "nanoseconds", "until the end event or, when open, until it was closed"},
    {"slices", "begin_seq", "u64", "", "events.seq of the begin event"},
    {"slices", "end_seq", "u64", "", "events.seq of the end event; NULL when open"},
    {"slices", "status", "text", "",
     "'closed', 'open' (no end event) or 'unmatched' (an end without a begin)"},
    {"slices", "reason", "text", "", "why an open slice was closed where it was"},
    {"counters", "track", "text", "", "'<stage>.<field>'"},
    {"counters", "stage", "text", "", "the stage of the event sampled"},
    {"counters", "field", "text", "", "the field sampled, as a path ('packet.data_size')"},
    {"counters", "session_id", "u32", "", "the session, NULL for the device"},
    {"counters", "seq", "u64", "", "events.seq of the occurrence sampled"},
    {"counters", "timestamp", "u64", "nanoseconds", "the occurrence's timestamp"},
    {"counters", "time_s", "f64", "seconds", "time since the trace's first occurrence"},
    {"counters", "value", "number", "", "the field's value; a u64 as the same 64 bits"},
    {"journeys", "journey", "text", "", "the kind of journey ('audio_packet', 'video_frame')"},
    {"journeys", "journey_id", "u64", "", "one packet's or frame's journey, unique in the trace"},
    {"journeys", "session_id", "u32", "", "the session the packet or frame belongs to"},
    {"journeys", "step", "u32", "", "0 for the first stage the journey was seen at"},
    {"journeys", "stage", "text", "", "the stage of this step"},
    {"journeys", "event", "text", "", "the event of this step, by its short name"},
    {"journeys", "seq", "u64", "", "events.seq of the step's occurrence"},
    {"journeys", "timestamp", "u64", "nanoseconds", "the step's timestamp"},
    {"journeys", "time_s", "f64", "seconds", "time since the trace's first occurrence"},
    {"journeys", "previous_stage", "text", "", "the stage of the journey's previous step"},
    {"journeys", "since_previous", "u64", "nanoseconds", "time since the journey's previous step"},
    {"journeys", "last", "u8", "", "1 when the journey is over after this step"},
    {"journey_steps", "journey_id", "u64", "", "what journeys.journey_id is"},
    {"journey_steps", "step", "u32", "", "what journeys.step is"},
    {"journey_steps", "kind", "u32", "", "journey_kinds.kind of the journey"},
    {"journey_steps", "seq", "u64", "", "events.seq of the step's occurrence"},
    {"journey_steps", "since_previous", "u64", "nanoseconds", "what journeys.since_previous is"},
    {"journey_steps", "last", "u8", "", "what journeys.last is"},
    {"journey_kinds", "kind", "u32", "", "a number for each kind of journey"},
    {"journey_kinds", "name", "text", "", "the journey's name in the timeline description"},
    {"labels", "table_name", "text", "", "the event table of the field"},
    {"labels", "column_name", "text", "", "the field's column"},
    {"labels", "value", "i64", "", "a value of the field"},
    {"labels", "label", "text", "", "what the value stands for, as the timeline description says"},
};

}  // namespace

// Opens nothing yet: begin() makes the files. The timeline gets this object as its listener, and
// the callbacks write through main_ and side_, which exist from begin() until close(). rules may
// be null; it is kept as a pointer, so the rules must outlive the sink.
SqliteSink::SqliteSink(const std::string& path, const TimelineRules* rules, std::string source_name)
    : path_(path),
      side_path_(path + ".side"),
      rules_(rules),
      source_(std::move(source_name)),
      timeline_(rules, *this) {}

// The connections go first so that the side file is no longer open when it is removed. If close()
// never ran, this is what clears the side file, while the file at path_ stays.
SqliteSink::~SqliteSink() {
    main_.reset();
    side_.reset();
    std::remove(side_path_.c_str());
}

bool SqliteSink::ok() const { return error_.empty() && main_ != nullptr; }

void SqliteSink::begin() {
    // The occurrences go to the database itself; the event tables and the
    // journeys fill a second one at the same time, copied in at the end.
    std::remove(side_path_.c_str());
    main_ = std::make_unique<SqliteWriter>(path_);
    side_ = std::make_unique<SqliteWriter>(side_path_);
    // The file only takes the target's name once complete, so no journal is
    // needed to survive a crash; memory stays within the page cache.
    for (SqliteWriter* w : {main_.get(), side_.get()}) {
        w->exec(
            "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
            "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -16384; BEGIN;");
    }
    create_schema();
}

// Statements that shape an event table or journey_steps go through here, because close() copies
// with SELECT *, which pairs columns by position. A column added to one database alone would break
// that copy.
void SqliteSink::both(const std::string& sql) {
    main_->exec(sql);
    side_->exec(sql);
}

// The order matters: a statement can be prepared only for a table that exists, insert_column_ has
// to be ready before document() and table_for() use it, and the labels and the counters view read
// tables_, which table_for() fills.
void SqliteSink::create_schema() {
    main_->exec(kSchema);
    main_->exec(kIndexes);
    both(kJourneySteps);
    both(kJourneyIndex);
    insert_event_ = main_->prepare(
        "INSERT INTO occurrences (seq, timestamp, time_s, event, session_id, data, raw, error) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert_name_ =
        main_->prepare("INSERT INTO event_names (event, name, short_name, stage) VALUES (?, ?, ?, ?)");
    insert_slice_ = main_->prepare(
        "INSERT INTO slices (stage, name, session_id, start, start_s, duration, begin_seq, end_seq, status, "
        "reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert_column_ = main_->prepare(
        "INSERT OR REPLACE INTO columns (table_name, column_name, type, storage, unit, description) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    insert_journey_ = side_->prepare(
        "INSERT INTO journey_steps (journey_id, step, kind, seq, since_previous, last) VALUES (?, ?, ?, ?, "
        "?, ?)");
    for (const OwnColumn& col : kOwnColumns) {
        document(col.table, col.column, col.type,
                 col.type == std::string_view("u64") ? storage_of("u64") : "", col.unit, col.description);
    }
    std::vector<const std::string*> names;
    if (rules_ != nullptr) {
        // journey_step() stores step.journey as the kind and the journeys view looks its name up
        // here, so the position in rules_->journeys is the key: the first journey is 0, the second
        // 1.
        for (size_t k = 0; k < rules_->journeys.size(); ++k) {
            main_->exec("INSERT INTO journey_kinds (kind, name) VALUES (" + std::to_string(k) + ", " +
                        quote_literal(rules_->journeys[k]) + ")");
        }
        for (const auto& [name, rule] : rules_->events) names.push_back(&name);
    }
    // Every event the description knows gets its table, occurring or not,
    // so that a query does not depend on what a trace happened to hold.
    std::sort(names.begin(), names.end(), [](const auto* a, const auto* b) { return *a < *b; });
    for (const std::string* name : names) table_for(*name, rules_->find(*name));
    write_labels();
    create_counters_view();
}

// What a value of an enum-like field means, where the description says so:
// the states that a field's value stands for.
void SqliteSink::write_labels() {
    const int insert =
        main_->prepare("INSERT INTO labels (table_name, column_name, value, label) VALUES (?, ?, ?, ?)");
    for (const auto& t : tables_) {
        if (t->rule == nullptr) continue;
        for (const StateRule& s : t->rule->states) {
            // A label needs one definite value, so a state without a condition, or whose condition
            // does not have equal set, is passed over. A condition on field f with value 2 gives
            // the row (table, column of f, 2, state name).
            if (!s.when || !s.when->equal) continue;
            main_->begin_row(insert);
            main_->text(t->table);
            main_->text(column_of(s.when->field));
            main_->integer(s.when->value);
            main_->text(rules_->states[s.state]);
            main_->end_row();
        }
    }
}

// The counter samples are the event tables' own values: a view over them
// costs nothing while the trace is written.
void SqliteSink::create_counters_view() {
    // Each counter field becomes one SELECT, and UNION ALL joins them without the search for
    // duplicates that a plain UNION would make. For stage s and field a.b the track reads 's.a.b'.
    std::string sql = "CREATE VIEW counters AS ";
    bool first = true;
    for (const auto& t : tables_) {
        if (t->rule == nullptr) continue;
        for (const std::string& field : t->rule->counters) {
            const std::string stage = rules_->stages[t->rule->stage];
            const std::string column = quote_identifier(column_of(field));
            if (!first) sql += " UNION ALL ";
            first = false;
            // The WHERE clause lets integers and finite reals through. The literal 9e999 is too
            // large for a double and reads as infinity, so the abs() comparison drops both
            // infinities, while NULL and the text 'NaN' fail the typeof tests.
            sql += "SELECT " + quote_literal(stage + "." + field) + " AS track, " + quote_literal(stage) +
                   " AS stage, " + quote_literal(field) +
                   " AS field, o.session_id, o.seq, o.timestamp, o.time_s, t." + column + " AS value FROM " +
                   quote_identifier(t->table) + " t JOIN occurrences o ON o.seq = t.seq WHERE typeof(t." +
                   column + ") = 'integer' OR (typeof(t." + column + ") = 'real' AND abs(t." + column +
                   ") < 9e999)";
        }
    }
    // Without any counter field the view still has to exist with its eight columns, so that a
    // query on it gets no rows instead of an error; WHERE 0 keeps it empty.
    if (first) {
        sql +=
            "SELECT NULL AS track, NULL AS stage, NULL AS field, NULL AS session_id, NULL AS seq, "
            "NULL AS timestamp, NULL AS time_s, NULL AS value WHERE 0";
    }
    main_->exec(sql);
}

void SqliteSink::document(const std::string& table, const std::string& column, const std::string& type,
                          const std::string& storage, const std::string& unit,
                          const std::string& description) {
    main_->begin_row(insert_column_);
    main_->text(table);
    main_->text(column);
    main_->text(type);
    main_->text(storage);
    main_->text(unit);
    main_->text(description);
    main_->end_row();
}

// Returns the event's index in tables_, making the table on the first call for that full name.
// Tables are never removed or reordered, so the index stays valid as the slot of the name. An
// event without a rule starts with seq alone and gains columns as insert_fields() meets them.
size_t SqliteSink::table_for(const std::string& name, const EventRule* rule) {
    if (const auto it = table_by_event_.find(name); it != table_by_event_.end()) return it->second;
    auto t = std::make_unique<EventTable>();
    t->name = name;
    t->rule = rule;
    std::string base;
    if (rule != nullptr) {
        base = rule->short_name;
    } else {
        // A name from the trace itself: any byte but NUL. Kept readable here;
        // quoting makes any name safe in SQL.
        for (char ch : make_event_name(name).short_name) {
            // The cast is needed because isalnum() is undefined for a negative char, which a byte
            // above 127 can be. A short name of rx:start becomes rx_start.
            base += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        if (base.empty()) base = "event";
    }
    // CREATE TABLE would fail on a name the schema already took, so an event called slices goes
    // into slices_event.
    if (std::find(std::begin(kOwnTables), std::end(kOwnTables), base) != std::end(kOwnTables)) {
        base += "_event";
    }
    std::string table = base;
    for (size_t n = used_table_names_[base]++; n > 0; --n) table = base + "_" + std::to_string(n + 1);
    t->table = table;
    // The table is in both databases: it fills in the second one and is
    // copied into the first, where the views find it.
    both("CREATE TABLE " + quote_identifier(t->table) + " (seq INTEGER PRIMARY KEY)");
    document(t->table, "seq", "u64", "", "", "events.seq of the occurrence");
    if (rule != nullptr) add_columns(*t, rule->fields);
    prepare_insert(*t);
    tables_.push_back(std::move(t));
    table_by_event_.emplace(name, tables_.size() - 1);
    return tables_.size() - 1;
}

// Extends both databases and t in the same order, since prepare_insert() and insert_fields() walk
// t.columns to pair values with parameters. Rows already in the table read NULL in a new column.
// t.insert is not renewed here, so the caller must run prepare_insert() afterwards.
void SqliteSink::add_columns(EventTable& t, const std::vector<FieldType>& fields) {
    for (const FieldType& f : fields) {
        const std::string column = column_of(f.path);
        both("ALTER TABLE " + quote_identifier(t.table) + " ADD COLUMN " + quote_identifier(column) + " " +
             sql_type_of(f.type));
        document(t.table, column, f.type, storage_of(f.type), unit_of(column),
                 "the record's field " + f.path);
        // A bytes field takes two columns in the table but one entry in t.columns; whoever walks
        // t.columns has to count the second one from t.types.
        if (f.type == "bytes") {
            both("ALTER TABLE " + quote_identifier(t.table) + " ADD COLUMN " +
                 quote_identifier(column + "_bytes") + " BLOB");
            document(t.table, column + "_bytes", "bytes", "BLOB", "", "the bytes of " + f.path);
        }
        t.columns.push_back(f.path);
        t.types.push_back(f.type);
    }
}

// Lists the parameters in exactly the order insert_fields() binds them. With a bytes field a and a
// u32 field b the columns are seq, a, a_bytes, b, which makes four parameters. A table without
// fields still gets a valid statement for seq alone.
void SqliteSink::prepare_insert(EventTable& t) {
    std::string columns = "seq", params = "?";
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const std::string column = column_of(t.columns[i]);
        columns += ", " + quote_identifier(column);
        params += ", ?";
        if (t.types[i] == "bytes") {
            columns += ", " + quote_identifier(column + "_bytes");
            params += ", ?";
        }
    }
    t.insert = side_->prepare("INSERT INTO " + quote_identifier(t.table) + " (" + columns + ") VALUES (" +
                              params + ")");
}

size_t SqliteSink::add_name(const EventName& name) {
    const std::string full(name.text);
    const EventRule* rule = rules_ != nullptr ? rules_->find(full) : nullptr;
    const size_t slot = table_for(full, rule);
    EventTable& t = *tables_[slot];
    // Zero means the name has not been announced yet, so the numbers start at 1. A name announced
    // again finds the same table and keeps its number, which gives event_names one row per name.
    // Tables made ahead from the rules stay out of event_names until their event is announced.
    if (t.name_id == 0) {
        t.name_id = ++names_seen_;
        main_->begin_row(insert_name_);
        main_->unsigned_integer(t.name_id);
        main_->text(name.text);
        main_->text(rule != nullptr ? std::string_view(rule->short_name) : name.short_name);
        if (rule != nullptr) {
            main_->text(rules_->stages[rule->stage]);
        } else {
            main_->null();
        }
        main_->end_row();
    }
    return slot;
}

// Subtracts the smaller value from the larger, since an unsigned difference below zero would wrap
// to a huge one. It does so before converting, because a double cannot hold every 64-bit timestamp
// exactly. With a start of 5000000000, a timestamp of 6500000000 gives 1.5 and 3000000000 gives
// -2. While no start is known the result is 0.
double SqliteSink::seconds(uint64_t timestamp) const {
    const uint64_t start = start_.value_or(timestamp);
    return timestamp >= start ? static_cast<double>(timestamp - start) / 1e9
                              : -static_cast<double>(start - timestamp) / 1e9;
}

void SqliteSink::insert_event(const Occurrence& occ, const std::string* json, std::optional<uint64_t> session,
                              std::string_view reason) {
    SqliteWriter& w = *main_;
    w.begin_row(insert_event_);
    w.unsigned_integer(occ.seq);
    w.unsigned_integer(occ.timestamp);
    w.real(seconds(occ.timestamp));
    if (occ.name != nullptr) {
        // The slot comes from add_name(), which also set name_id, so an occurrence may refer to a
        // name only after it was announced.
        w.unsigned_integer(tables_[occ.name->slot]->name_id);
    } else {
        w.null();
    }
    if (session) {
        w.unsigned_integer(*session);
    } else {
        w.null();
    }
    // A null json marks an occurrence that did not decode: data is NULL, and the payload and the
    // reason take the last two parameters. For a decoded record the row ends after data and reason
    // is not looked at.
    if (json != nullptr) {
        w.text(*json);
    } else {
        w.null();
        w.blob(std::string_view(reinterpret_cast<const char*>(occ.raw.data()), occ.raw.size()));
        w.text(reason);
    }
    w.end_row();
    ++rows_;
}

// Expects row_ to hold the current record, as decoded() sets it just before. If its paths match
// the columns one to one, values are taken by position; otherwise each column searches row_ for
// its path, and one that finds nothing gets NULL.
void SqliteSink::insert_fields(EventTable& t, uint64_t seq) {
    // A record has its fields in the order of its table's columns, unless it
    // is of an event that no description names, which may bring new fields.
    bool in_order = row_.size() == t.columns.size();
    for (size_t i = 0; in_order && i < row_.size(); ++i) in_order = row_[i].path == t.columns[i];
    if (!in_order) {
        // Columns are added but never taken away, so a record lacking one of them comes through
        // here too, without adding anything. A path repeated within a record adds one column, and
        // the search below takes its first value.
        for (const FlatValue& v : row_) {
            if (std::find(t.columns.begin(), t.columns.end(), v.path) == t.columns.end()) {
                // A value typed json whose content is bytes gets a bytes column, so that there is
                // a _bytes column for content that is not text.
                add_columns(
                    t, {{v.path, v.type == "json" && v.kind == FlatValue::Kind::bytes ? "bytes" : v.type}});
                // The statement prepared earlier does not name the new column, so it is replaced
                // before begin_row() starts the row.
                prepare_insert(t);
            }
        }
    }
    SqliteWriter& w = *side_;
    w.begin_row(t.insert);
    w.unsigned_integer(seq);
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const bool bytes_column = t.types[i] == "bytes";
        const auto v = in_order ? row_.begin() + static_cast<std::ptrdiff_t>(i)
                                : std::find_if(row_.begin(), row_.end(),
                                               [&](const FlatValue& f) { return f.path == t.columns[i]; });
        const FlatValue::Kind kind = v != row_.end() ? v->kind : FlatValue::Kind::null;
        switch (kind) {
            case FlatValue::Kind::null:
                w.null();
                break;
            case FlatValue::Kind::unsigned_integer:
                w.unsigned_integer(v->u);
                break;
            case FlatValue::Kind::signed_integer:
                w.integer(v->i);
                break;
            case FlatValue::Kind::real:
                w.real(v->d);
                break;
            case FlatValue::Kind::text:
                w.text(v->text);
                break;
            case FlatValue::Kind::bytes:
                if (is_utf8_text(v->text)) {
                    w.text(v->text);
                } else {
                    w.null();
                }
                if (bytes_column) w.blob(v->text);
                break;
        }
        // A bytes column owns two parameters, so a value of another kind has to fill the second
        // with NULL. Left out, the later values would land one column too early: with a, a_bytes
        // and b, the value of b would go into a_bytes.
        if (bytes_column && kind != FlatValue::Kind::bytes) w.null();
    }
    w.end_row();
}

// occ.name must be set, as its slot is read without a test. row_ points into flat_, which the next
// record fills again, so insert_fields() has to run within this call.
void SqliteSink::decoded(const Occurrence& occ, const RecordJson& record) {
    last_timestamp_ = occ.timestamp;
    const std::string& json = record_.render(record);
    const RecordView& view = record_.parse();
    EventTable& t = *tables_[occ.name->slot];
    row_ = flatten_record(view, t.rule != nullptr ? t.rule->fields : kNoFields, flat_);
    // The rule says which field names the session; an event without a rule is tried with
    // session_id. If no value is found, the row's session_id is NULL.
    const std::optional<uint64_t> session =
        view.find_unsigned(t.rule != nullptr ? std::string_view(t.rule->session_field) : "session_id");
    insert_event(occ, &json, session, {});
    insert_fields(t, occ.seq);
    timeline_.decoded(occ.seq, occ.name->text, occ.name->rule, occ.timestamp, json, view);
}

// Such an occurrence gets a row in occurrences but none in its event's table. The timeline is
// still told of it, with an empty record in place of the fields.
void SqliteSink::undecoded(const Occurrence& occ, std::string_view reason) {
    last_timestamp_ = occ.timestamp;
    insert_event(occ, nullptr, std::nullopt, reason);
    // Kept in a local because the string_view handed to the timeline points into it. An id of 7
    // without a name reads 'unknown id 7'.
    const std::string unknown = occ.name == nullptr ? "unknown id " + std::to_string(occ.id) : std::string();
    timeline_.undecoded(occ.seq, occ.name != nullptr ? occ.name->text : std::string_view(unknown),
                        occ.name != nullptr ? occ.name->rule : nullptr, occ.timestamp, "{}");
}

// The timeline's callbacks write through main_ and side_, so this has to run before close()
// releases them.
void SqliteSink::end() { timeline_.finish(); }

std::optional<uint64_t> SqliteSink::session_of(const Track& track) const {
    const auto it = sessions_.find(track.process);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
}

std::string_view SqliteSink::stage_name(const Track& track) const {
    if (track.stage == Track::kNoStage || rules_ == nullptr) return {};
    return rules_->stages[track.stage];
}

// A later call without a session leaves the earlier one in place, so session_of() answers with the
// last session given for the process.
void SqliteSink::process(uint32_t process, std::optional<uint64_t> session) {
    if (session) sessions_[process] = *session;
}

void SqliteSink::put_session(const Track& track) {
    if (const auto session = session_of(track)) {
        main_->unsigned_integer(*session);
    } else {
        main_->null();
    }
}

// An empty unmatched text means an ordinary point, which needs no slice row because its occurrence
// is already stored. Otherwise the text is the reason written to the row.
void SqliteSink::instant(const Track& track, const TimelinePoint& point, std::string_view unmatched) {
    if (unmatched.empty()) return;
    // An end without a begin: a slice row of its own, so that nothing of the
    // timeline is missing from the table.
    const EventRule* rule = point.rule;
    SqliteWriter& w = *main_;
    w.begin_row(insert_slice_);
    w.text(stage_name(track));
    if (rule != nullptr && rule->slice) {
        w.text(rules_->slice_names[rule->slice->name]);
    } else {
        w.null();
    }
    put_session(track);
    // No begin is known, so start takes the end event's own timestamp, duration and begin_seq are
    // the two NULLs below, and the point's seq goes to end_seq.
    w.unsigned_integer(point.timestamp);
    w.real(seconds(point.timestamp));
    w.null();
    w.null();
    w.unsigned_integer(point.seq);
    w.text("unmatched");
    w.text(unmatched);
    w.end_row();
}

void SqliteSink::slice(const SliceSpan& span) {
    SqliteWriter& w = *main_;
    w.begin_row(insert_slice_);
    w.text(stage_name(span.track));
    w.text(rules_->slice_names[span.name]);
    put_session(span.track);
    w.unsigned_integer(span.begin.timestamp);
    w.real(seconds(span.begin.timestamp));
    // end_timestamp is set apart from span.end, so an open slice has a duration too: from 1500 to
    // 4000 it is 2500 in either case.
    w.unsigned_integer(span.end_timestamp - span.begin.timestamp);
    w.unsigned_integer(span.begin.seq);
    if (span.end) {
        w.unsigned_integer(span.end->seq);
        w.text("closed");
        w.null();
    } else {
        w.null();
        w.text("open");
        w.text(span.open_reason);
    }
    w.end_row();
}

void SqliteSink::journey_step(const Track&, const TimelinePoint& point, const JourneyPoint& step) {
    SqliteWriter& w = *side_;
    w.begin_row(insert_journey_);
    w.unsigned_integer(step.id);
    w.integer(step.step);
    w.unsigned_integer(step.journey);
    w.unsigned_integer(point.seq);
    if (step.step > 0) {
        // The difference is taken unsigned and then read as signed, so a step stamped before its
        // predecessor comes out negative: 900 after 1000 wraps to 2^64 - 100 and becomes -100.
        // Step 0 has no predecessor and gets NULL.
        w.integer(static_cast<int64_t>(point.timestamp - step.previous_timestamp));
    } else {
        w.null();
    }
    w.integer(step.last ? 1 : 0);
    w.end_row();
}

bool SqliteSink::close(std::string_view fault) {
    if (closed_) return error_.empty();
    closed_ = true;
    if (main_ == nullptr) return false;
    const int meta = main_->prepare("INSERT INTO meta (key, value) VALUES (?, ?)");
    // The value's type picks the binding, and the match with uint64_t is exact: a plain int would
    // go to the text branch, hence the cast and the uint64_t{1} below.
    const auto put = [&](const char* key, auto value) {
        main_->begin_row(meta);
        main_->text(key);
        if constexpr (std::is_same_v<decltype(value), uint64_t>) {
            main_->unsigned_integer(value);
        } else {
            main_->text(value);
        }
        main_->end_row();
    };
    put("source", std::string_view(source_));
    put("occurrences", rows_);
    put("complete", static_cast<uint64_t>(fault.empty() ? 1 : 0));
    if (!fault.empty()) put("fault", fault);
    if (start_) put("trace_start", *start_);
    put("format", uint64_t{1});
    // The second database's rows move into the first: into empty tables of
    // the same shape SQLite copies them whole, without taking them apart.
    side_->exec("COMMIT");
    const bool side_written = side_->finish();
    // Copied now, because the next line destroys the writer that holds the message.
    const std::string side_error = side_->error();
    side_.reset();  // its exclusive lock goes with its connection
    // The transaction from begin() ends before the ATTACH, and a second one wraps the copies so
    // that they share one commit. It ends before the DETACH, which fails while a transaction still
    // uses the database.
    main_->exec("COMMIT");
    main_->exec("ATTACH " + quote_literal(side_path_) + " AS side");
    main_->exec("BEGIN");
    for (const auto& t : tables_) {
        main_->exec("INSERT INTO main." + quote_identifier(t->table) + " SELECT * FROM side." +
                    quote_identifier(t->table));
    }
    main_->exec("INSERT INTO main.journey_steps SELECT * FROM side.journey_steps");
    main_->exec("COMMIT");
    main_->exec("DETACH side");
    const bool written = main_->finish();
    // An error of the second database is reported ahead of one in the first, since a failed copy
    // may be just its consequence.
    error_ = !side_written ? side_error : !written ? main_->error() : std::string();
    main_.reset();
    side_.reset();
    std::remove(side_path_.c_str());
    return error_.empty();
}

}  // namespace qm::json
