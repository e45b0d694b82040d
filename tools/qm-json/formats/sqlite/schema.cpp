/*
 * Holds the SQL that lays out the database, and a description of each column the database has of
 * its own. Rows are stored once in keyed tables, and the events and journeys views join them into
 * what a reader queries. Event tables are the exception to the fixed text: their statement is
 * built from a TableLayout. The with_json switch adds a data column to the occurrences table, to
 * the events view and to the descriptions, so the three functions that take it need the same value
 * for one database. A change to a table's columns also concerns the code that binds its rows by
 * position and the descriptions at the end.
 */
#include "qm-json/formats/sqlite/schema.h"

#include "qm-json/formats/sqlite/column_docs.h"
#include "qm-json/formats/sqlite/sqlite_statement.h"

namespace qm::json::formats::sqlite::schema {

namespace {

// Every table, view and index the database makes of its own: they share one
// namespace with the event tables.
constexpr std::string_view kOwnNames[] = {
    "meta",     "traces",        "events", "occurrences",   "event_names", "slices", "counters",
    "journeys", "journey_steps", "stages", "journey_kinds", "columns",     "labels", "occurrences_by_time",
};

// The time of an occurrence since its trace's start, in seconds.
constexpr const char* kSeconds = "(o.timestamp - t.start_timestamp) / 1e9";

}  // namespace

// The names that event tables have to keep clear of. SQLite refuses a table, view or index whose
// name another one has, letter case aside, so whatever the schema gains must be listed in
// kOwnNames too. The span points at a constant array and stays valid as long as the program runs.
std::span<const std::string_view> own_names() { return kOwnNames; }

// Makes the table that the views start from, with one row per occurrence. When present, data
// stands between session_id and raw, and OccurrenceRows binds its values in this order. The event
// column may be NULL, for an id that was never announced, and so may session_id, for a record that
// names none.
std::string occurrences_table(bool with_json) {
    // WITHOUT ROWID stores the rows in the primary key's own tree: rows that come in seq order are
    // appended at its end, and a lookup by trace and seq takes one search instead of two.
    return std::string(
               "CREATE TABLE occurrences (trace INTEGER NOT NULL, seq INTEGER NOT NULL, timestamp INTEGER "
               "NOT "
               "NULL, event INTEGER, session_id INTEGER, ") +
           (with_json ? "data TEXT, " : "") + "raw BLOB, error TEXT, PRIMARY KEY (trace, seq)) WITHOUT ROWID";
}

// Journeys are keyed by their steps: a packet's steps lie together.
const char* const kJourneySteps =
    "CREATE TABLE journey_steps (trace INTEGER NOT NULL, journey_id INTEGER NOT NULL, step INTEGER NOT NULL, "
    "kind INTEGER NOT NULL, seq INTEGER NOT NULL, since_previous INTEGER, previous_stage INTEGER, "
    "last INTEGER NOT NULL, key TEXT, key_value, PRIMARY KEY (trace, journey_id, step)) WITHOUT ROWID";

// An ordinary rowid table, since the columns offer no key: begin_seq is NULL for an unmatched end
// and end_seq is NULL for an open slice. Only trace and status are required, as those are known in
// all three cases. TimelineRows writes the eleven columns in this order from two places, slice and
// instant, and a change here has to reach both.
const char* const kSlices =
    "CREATE TABLE slices (trace INTEGER NOT NULL, stage TEXT, name TEXT, session_id INTEGER, start INTEGER, "
    "start_s REAL, duration INTEGER, begin_seq INTEGER, end_seq INTEGER, status TEXT NOT NULL, reason TEXT)";

// Builds the CREATE statement from the layout's columns in their order, each companion directly
// after the column it belongs to. A bytes field named payload with the companion payload_bytes
// gives two neighbouring columns, the second a BLOB. Whatever fills the table by position has to
// count both.
std::string event_table(std::string_view name, const TableLayout& layout) {
    // The two fixed columns come first. TableLayout reserves their names when it is constructed,
    // so that a field called seq is given another name and does not clash here.
    std::string sql =
        "CREATE TABLE " + quote_identifier(name) + " (trace INTEGER NOT NULL, seq INTEGER NOT NULL";
    for (const FieldColumn& c : layout.columns) {
        // Column names derive from record fields, so they are quoted: a field called order or
        // index would otherwise be read as a keyword and break the statement.
        sql += ", " + quote_identifier(c.name);
        const std::string type = sql_type_of(c.type);
        // A column without a declared type is valid in SQLite and has no affinity that converts
        // values: an integer stays an integer and a text stays a text.
        if (!type.empty()) sql += " " + type;
        if (c.companion == FieldColumn::Companion::bytes)
            sql += ", " + quote_identifier(c.companion_name) + " BLOB";
        // The marker tells a NaN from a missing value, since SQLite stores a NaN as NULL and the
        // float's own column cannot show the difference.
        if (c.companion == FieldColumn::Companion::nan)
            sql += ", " + quote_identifier(c.companion_name) + " INTEGER";
    }
    // The key follows the columns because SQLite takes table constraints only after the last of
    // them. It is the same pair as in occurrences, so a row joins to its occurrence by trace and
    // seq. A layout without fields still gives a valid table of these two columns.
    return sql + ", PRIMARY KEY (trace, seq)) WITHOUT ROWID";
}

// Several statements in one string, so it has to be run by a call that goes on past the first
// semicolon. Paths and names are kept twice, as text to read and as a BLOB with the exact bytes,
// because not each file or event name is valid UTF-8. The value column of meta has no type, so
// that it can hold integers, texts and bytes side by side. The labels table has no key and would
// accept the same row twice.
const char* const kSmallTables = R"sql(
CREATE TABLE meta (trace INTEGER NOT NULL, key TEXT NOT NULL, value, PRIMARY KEY (trace, key));
CREATE TABLE traces (
    trace INTEGER PRIMARY KEY, path TEXT, path_bytes BLOB, resolved TEXT, resolved_bytes BLOB, size INTEGER,
    device_id INTEGER, start_timestamp INTEGER, end_timestamp INTEGER, span_s REAL, occurrences INTEGER NOT NULL,
    unannounced INTEGER NOT NULL, monotonic INTEGER NOT NULL, complete INTEGER NOT NULL, fault TEXT);
CREATE TABLE event_names (
    trace INTEGER NOT NULL, event INTEGER NOT NULL, name TEXT NOT NULL, name_bytes BLOB NOT NULL,
    short_name TEXT NOT NULL, short_name_bytes BLOB NOT NULL, stage TEXT, table_name TEXT,
    occurrences INTEGER NOT NULL, undecoded INTEGER NOT NULL, first_timestamp INTEGER, last_timestamp INTEGER,
    PRIMARY KEY (trace, event));
CREATE TABLE journey_kinds (kind INTEGER PRIMARY KEY, name TEXT NOT NULL, key_names TEXT NOT NULL);
CREATE TABLE stages (stage INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE columns (
    table_name TEXT NOT NULL, column_name TEXT NOT NULL, type TEXT, storage TEXT, unit TEXT,
    description TEXT, PRIMARY KEY (table_name, column_name));
CREATE TABLE labels (
    table_name TEXT NOT NULL, column_name TEXT NOT NULL, value INTEGER NOT NULL, label TEXT NOT NULL);
)sql";

// Joins each occurrence to its trace and its name. The join to traces is an inner one, so
// occurrences show up only once their trace has its row; the join to event_names is a left one,
// which keeps occurrences with a NULL event and leaves their name, stage and table_name NULL.
// SQLite resolves a view's tables when it is queried, so the view may be created before them.
std::string events_view(bool with_json) {
    // The expression relies on the aliases o and t of the FROM clause. It subtracts as integers
    // and divides by a real: 2500000000 with a start of 1000000000 gives 1.5. Nanosecond
    // timestamps can be too large for a double to hold exactly, so converting before the
    // subtraction would lose the low digits.
    return std::string("CREATE VIEW events AS SELECT o.trace, o.seq, o.timestamp, ") + kSeconds +
           " AS time_s, n.name, n.short_name, n.stage, n.table_name, o.session_id, " +
           (with_json ? "o.data, " : "") +
           "o.raw, o.error FROM occurrences o JOIN traces t ON t.trace = o.trace "
           "LEFT JOIN event_names n ON n.trace = o.trace AND n.event = o.event";
}

// No window over the steps: each step knows its previous stage, and the
// key is looked up on the journey's first step.
const char* const kJourneysView = R"sql(
CREATE VIEW journeys AS
    SELECT j.trace, k.name AS journey, j.journey_id,
           (SELECT f.key FROM journey_steps f WHERE f.trace = j.trace AND f.journey_id = j.journey_id AND f.step = 0)
               AS key,
           j.key_value, o.session_id, j.step, n.stage, n.short_name AS event, j.seq, o.timestamp,
           (o.timestamp - t.start_timestamp) / 1e9 AS time_s, j.since_previous, s.name AS previous_stage, j.last
    FROM journey_steps j JOIN occurrences o ON o.trace = j.trace AND o.seq = j.seq
    JOIN traces t ON t.trace = j.trace
    LEFT JOIN event_names n ON n.trace = o.trace AND n.event = o.event
    JOIN journey_kinds k ON k.kind = j.kind
    LEFT JOIN stages s ON s.stage = j.previous_stage
)sql";

// The table itself is ordered by trace and seq, so without this index a range of time means
// reading the whole trace. Since the table has no rowid, each index entry ends with the rest of
// the primary key, so equal timestamps come out in seq order. As a statement of its own it can run
// after the rows are in, when building the tree takes one sort instead of an insertion per row.
const char* const kTimeIndex = "CREATE INDEX occurrences_by_time ON occurrences (trace, timestamp)";

// Describes the columns of the fixed tables and of the views; the fields of event tables are not
// among them. Each entry gives table, column, type, unit and description, with an empty unit where
// there is none. The types are those of the trace, such as u32 or u64, and not SQLite's. Nothing
// ties the list to the CREATE statements, so a column added, renamed or dropped there has to be
// changed here by hand.
std::vector<OwnColumn> own_columns(bool with_json) {
    // This first part stops after events.session_id, so that events.data can follow in the place
    // it has in the view.
    std::vector<OwnColumn> c = {
        {"traces", "trace", "u32", "", "the trace's number, from 1 in the order the traces were given"},
        {"traces", "path", "text", "",
         "the trace's file as given (its bytes in path_bytes); '-' for standard input"},
        {"traces", "path_bytes", "bytes", "", "the exact bytes of path"},
        {"traces", "resolved", "text", "", "the trace's file as an absolute path, links followed"},
        {"traces", "resolved_bytes", "bytes", "", "the exact bytes of resolved"},
        {"traces", "size", "u64", "bytes", "the trace file's size; NULL for standard input"},
        {"traces", "device_id", "u64", "", "the first device_id that the trace's records name"},
        {"traces", "start_timestamp", "u64", "nanoseconds",
         "the timestamp of the trace's first occurrence, kept or filtered out: time_s counts from it"},
        {"traces", "end_timestamp", "u64", "nanoseconds",
         "the timestamp of the last occurrence in the database"},
        {"traces", "span_s", "f64", "seconds", "from start_timestamp to end_timestamp"},
        {"traces", "occurrences", "u64", "", "the occurrences in the database"},
        {"traces", "unannounced", "u64", "", "of those, the occurrences of ids never announced"},
        {"traces", "monotonic", "u8", "",
         "1 when no timestamp is below the one before it: then seq order is time order"},
        {"traces", "complete", "u8", "", "1 when the trace was read to its end, 0 when it ended in a fault"},
        {"traces", "fault", "text", "", "where and why reading the trace stopped; NULL when complete"},
        {"events", "trace", "u32", "", "traces.trace of the occurrence's trace"},
        {"events", "seq", "u64", "",
         "position of the occurrence in its trace, from 0; with trace, the key of every event table"},
        {"events", "timestamp", "u64", "nanoseconds", "the occurrence's timestamp as the trace holds it"},
        {"events", "time_s", "f64", "seconds", "time since the trace's first occurrence"},
        {"events", "name", "text", "", "the full event name; NULL when its id was never announced"},
        {"events", "short_name", "text", "", "the event name without its provider"},
        {"events", "stage", "text", "", "the pipeline stage the event belongs to"},
        {"events", "table_name", "text", "",
         "the table that holds the event's fields (event_names.table_name)"},
        {"events", "session_id", "u32", "", "the receiver session the record names, wherever it sits in it"},
    };
    // Left out without JSON, as the view then has no such column to describe.
    if (with_json)
        c.push_back({"events", "data", "json", "", "the decoded record as JSON text, as qm-json writes it"});
    // The same column name can mean different things in a view and in the table below it:
    // previous_stage is a name in journeys but a number in journey_steps, which the view looks up
    // in stages. The columns table is keyed by table and column name, so a pair can have only one
    // entry there.
    const std::vector<OwnColumn> rest = {
        {"events", "raw", "bytes", "", "the payload of an occurrence that did not decode"},
        {"events", "error", "text", "", "why the occurrence did not decode"},
        {"occurrences", "trace", "u32", "", "what events.trace is"},
        {"occurrences", "seq", "u64", "", "what events.seq is"},
        {"occurrences", "timestamp", "u64", "nanoseconds", "what events.timestamp is"},
        {"occurrences", "event", "u32", "",
         "event_names.event of the occurrence's name; NULL when never announced"},
        {"occurrences", "session_id", "u32", "", "what events.session_id is"},
        {"occurrences", "raw", "bytes", "", "what events.raw is"},
        {"occurrences", "error", "text", "", "what events.error is"},
        {"event_names", "trace", "u32", "", "traces.trace of the trace that holds the name"},
        {"event_names", "event", "u32", "",
         "a number for each name of the trace, from 1 in the order first seen"},
        {"event_names", "name", "text", "",
         "the full event name, each byte that is not UTF-8 text as U+FFFD (as JSON Lines write it)"},
        {"event_names", "name_bytes", "bytes", "", "the exact bytes of the name"},
        {"event_names", "short_name", "text", "", "the name without its provider, as name is written"},
        {"event_names", "short_name_bytes", "bytes", "", "the exact bytes of the short name"},
        {"event_names", "stage", "text", "", "the stage of the event; NULL when no description places it"},
        {"event_names", "table_name", "text", "",
         "the event's table: the short name with _ for any other character than ASCII letters, digits and _, "
         "'event' when none is left, 'event_' before a name that SQLite keeps for itself (sqlite_...), and "
         "_2, _3, ... after one that another table has (letter case aside); NULL for an event that no "
         "description knows and no record of which decoded"},
        {"event_names", "occurrences", "u64", "", "the occurrences of the name in the database"},
        {"event_names", "undecoded", "u64", "", "of those, the occurrences that did not decode"},
        {"event_names", "first_timestamp", "u64", "nanoseconds",
         "the timestamp of the name's first occurrence"},
        {"event_names", "last_timestamp", "u64", "nanoseconds",
         "the timestamp of the name's last occurrence"},
        {"slices", "trace", "u32", "", "traces.trace of the slice's trace"},
        {"slices", "stage", "text", "", "the stage both ends belong to"},
        {"slices", "name", "text", "", "the slice's name from the timeline description"},
        {"slices", "session_id", "u32", "", "the session, NULL for the device"},
        {"slices", "start", "u64", "nanoseconds",
         "timestamp of the begin event (of the end, when unmatched)"},
        {"slices", "start_s", "f64", "seconds", "start, since the trace's first occurrence"},
        {"slices", "duration", "u64", "nanoseconds",
         "until the end event or, when open, until it was closed"},
        {"slices", "begin_seq", "u64", "", "events.seq of the begin event"},
        {"slices", "end_seq", "u64", "", "events.seq of the end event; NULL when open"},
        {"slices", "status", "text", "",
         "'closed', 'open' (no end event) or 'unmatched' (an end without a begin)"},
        {"slices", "reason", "text", "", "why an open slice was closed where it was"},
        {"counters", "trace", "u32", "", "traces.trace of the sample's trace"},
        {"counters", "track", "text", "", "'<stage>.<field>'"},
        {"counters", "stage", "text", "", "the stage of the event sampled"},
        {"counters", "field", "text", "", "the field sampled, as a path ('packet.data_size')"},
        {"counters", "session_id", "u32", "", "the session, NULL for the device"},
        {"counters", "seq", "u64", "", "events.seq of the occurrence sampled"},
        {"counters", "timestamp", "u64", "nanoseconds", "the occurrence's timestamp"},
        {"counters", "time_s", "f64", "seconds", "time since the trace's first occurrence"},
        {"counters", "value", "number", "",
         "the field's value; a u64 as the same 64 bits; NaN and infinities are not samples"},
        {"journeys", "trace", "u32", "", "traces.trace of the journey's trace"},
        {"journeys", "journey", "text", "", "the kind of journey ('audio_packet', 'video_frame')"},
        {"journeys", "journey_id", "u64", "", "one packet's or frame's journey, unique in its trace"},
        {"journeys", "key", "json", "",
         "what the journey follows, as a JSON object of the key's parts named as journey_kinds.key_names "
         "says "
         "({\"session\": 242, \"id\": 17})"},
        {"journeys", "key_value", "i64", "",
         "the key's last part: the packet's id, the frame's presentation timestamp"},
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
        {"journey_steps", "trace", "u32", "", "what journeys.trace is"},
        {"journey_steps", "journey_id", "u64", "", "what journeys.journey_id is"},
        {"journey_steps", "step", "u32", "", "what journeys.step is"},
        {"journey_steps", "kind", "u32", "", "journey_kinds.kind of the journey"},
        {"journey_steps", "seq", "u64", "", "events.seq of the step's occurrence"},
        {"journey_steps", "since_previous", "u64", "nanoseconds", "what journeys.since_previous is"},
        {"journey_steps", "last", "u8", "", "what journeys.last is"},
        {"journey_steps", "previous_stage", "u32", "", "stages.stage of the journey's previous step"},
        {"journey_steps", "key", "json", "", "what journeys.key is, on the journey's first step (else NULL)"},
        {"journey_steps", "key_value", "i64", "", "what journeys.key_value is"},
        {"journey_kinds", "kind", "u32", "", "a number for each kind of journey"},
        {"journey_kinds", "name", "text", "", "the journey's name in the timeline description"},
        {"journey_kinds", "key_names", "json", "", "the names of the key's parts, as a JSON array"},
        {"stages", "stage", "u32", "", "a number for each pipeline stage of the timeline descriptions"},
        {"stages", "name", "text", "", "the stage's name"},
        {"meta", "trace", "u32", "", "traces.trace of the trace the fact is about"},
        {"meta", "key", "text", "",
         "what the fact is: source, source_bytes, occurrences, complete, fault, "
         "trace_start, format, converter, options"},
        {"meta", "value", "", "", "the fact: an integer, a text, or (source_bytes) bytes"},
        {"columns", "table_name", "text", "", "a table or view"},
        {"columns", "column_name", "text", "", "one of its columns"},
        {"columns", "type", "text", "",
         "the value's type in the trace: u8 ... u64, i16 ... i64, f32, f64, text, bytes, json (as the JSON "
         "value was), number"},
        {"columns", "storage", "text", "", "how a value of the type is kept, where that is not plain"},
        {"columns", "unit", "text", "", "the unit the column's name tells, or ''"},
        {"columns", "description", "text", "", "what the column holds"},
        {"labels", "table_name", "text", "", "the event table of the field"},
        {"labels", "column_name", "text", "", "the field's column"},
        {"labels", "value", "i64", "", "a value of the field"},
        {"labels", "label", "text", "", "what the value stands for, as the timeline description says"},
    };
    // Appended after the optional events.data entry, which keeps the entries of events together.
    c.insert(c.end(), rest.begin(), rest.end());
    // Comes at the very end, away from the other occurrences entries, so the order of the list is
    // not the order of the columns in that table.
    if (with_json) c.push_back({"occurrences", "data", "json", "", "what events.data is"});
    return c;
}

}  // namespace qm::json::formats::sqlite::schema
