// qm-json --format sqlite as an analyst uses it: every occurrence in
// "events" and in its event table with the values of the JSON Lines output
// (with each record's JSON text or without), the timeline tables agreeing
// with the Chrome export, and a trace that ends in a fault still giving a
// database that says so.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "castrelay-tracegen/scenario.h"
#include "castrelay-tracegen/trace_builder.h"
#include "castrelay_encoders.h"
#include "sqlite_database.h"
#include "tool_runner.h"
#include "trace_file/trace_writer.h"

namespace qm::test {
namespace {

using castrelay::tracegen::Event;
using nlohmann::json;

// The record's leaf fields by column name, as the JSON Lines output has them.
void flatten(const json& j, const std::string& prefix, std::map<std::string, json>& out) {
    // Nested objects are walked depth first and their keys joined with underscores, so {"a": {"b":
    // 1}} gives a_b. The empty prefix of the outermost call adds no leading underscore.
    for (const auto& [key, value] : j.items()) {
        const std::string name = prefix.empty() ? key : prefix + "_" + key;
        // An object with both "size" and "data" is a byte string, which is one value and has a
        // column of its own name. Descending into it would give name_size and name_data, which the
        // column lookup would not find.
        if (value.is_object() && !(value.contains("size") && value.contains("data"))) {
            flatten(value, name, out);
        } else {
            out[name] = value;
        }
    }
}

// A field of the JSON Lines output against its column (at) and the column
// beside it: a float's NaN marker, a byte string's bytes.
void expect_same(const json& v, const std::string& type, const Row& row, size_t at, const std::string& what) {
    // The declared type is looked at before the JSON value, because a float can arrive as a string
    // ("NaN", "Infinity") or as a whole number, and the branches below would take it for something
    // else.
    SCOPED_TRACE(what);
    const Cell& c = row.at(at);
    if (type == "f32") {
        // A NaN is NULL, marked; "%g" writes whole floats as integers; "-0"
        // keeps its sign.
        const bool nan = v == "NaN";
        // The column after a float is its NaN marker and has to be an integer 0 or 1 for ordinary
        // values too, so a NULL in the float column can be told from a value that was never
        // written.
        EXPECT_EQ(row.at(at + 1).type, SQLITE_INTEGER);
        EXPECT_EQ(row.at(at + 1).i, nan ? 1 : 0);
        if (nan) {
            EXPECT_EQ(c.type, SQLITE_NULL);
            return;
        }
        // JSON has no literal for infinities, so they come as strings. NaN has already returned
        // above, which leaves "Infinity" and, for any other string, negative infinity.
        const double d = v.is_number() ? v.get<double>()
                                       : (v == "Infinity" ? std::numeric_limits<double>::infinity()
                                                          : -std::numeric_limits<double>::infinity());
        EXPECT_EQ(c.type, SQLITE_FLOAT);
        EXPECT_EQ(c.d, d);
        // -0.0 == 0.0 holds in C++, so the equality above cannot notice a lost sign.
        EXPECT_EQ(std::signbit(c.d), std::signbit(d));
    } else if (v.is_number_unsigned()) {
        // This test has to come before is_number_integer(), which is true for unsigned values as
        // well. The column is signed, so it is cast back before comparing: 18446744073709551600 is
        // stored as -16, and the cast of -16 gives the same 64 bits again.
        EXPECT_EQ(c.type, SQLITE_INTEGER);
        EXPECT_EQ(static_cast<uint64_t>(c.i), v.get<uint64_t>());
    } else if (v.is_number_integer()) {
        EXPECT_EQ(c.type, SQLITE_INTEGER);
        EXPECT_EQ(c.i, v.get<int64_t>());
    } else {  // a byte string: text when it is text, and always the bytes
        // The JSON Lines output lists a byte string as an array of numbers, which are put together
        // again here to compare with the blob in the column after the text one.
        std::string bytes;
        for (const json& b : v["data"]) bytes += static_cast<char>(b.get<int>());
        const Cell& blob = row.at(at + 1);
        EXPECT_EQ(blob.type, SQLITE_BLOB);
        EXPECT_EQ(blob.s, bytes);
        // Text here means free of 0x00 and 0xff bytes. The url ff 00 80 therefore expects NULL
        // beside its blob, while an empty url counts as text and expects an empty text cell, not
        // NULL.
        const bool text = bytes.find('\0') == std::string::npos && bytes.find('\xff') == std::string::npos;
        EXPECT_EQ(c.type, text ? SQLITE_TEXT : SQLITE_NULL);
        if (text) {
            EXPECT_EQ(c.s, bytes);
        }
    }
}

// Runs the real executables on trace files in a scratch directory and looks at what they leave
// there: exit status, messages, database. Arguments travel as one command string, so paths in them
// go through quote().
class SqliteExportTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = scratch_dir(); }

    ToolRun qm_json(const std::string& args) { return run_tool(QM_JSON_EXE, args, dir_); }

    std::string write_trace(const std::vector<uint8_t>& bytes, const std::string& name = "t.qmtb") {
        const std::string path = dir_ + "/" + name;
        write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    // Set in SetUp() before each test. Traces, databases and captured messages all live here, and
    // some tests list the directory to prove that no temporary stayed, so names beginning with
    // "t.db." must not be used for other files.
    std::string dir_;
};

// The values that are easy to lose on the way to a table, then the writer's
// scenario for everything else.
std::vector<uint8_t> awkward_trace() {
    // The tests depend on the exact number and order of these records: 13 written by hand, seq 0
    // to 12, then 600 from the scenario. Adding or moving one changes the literal lines in
    // FlatLinesKeepEveryDigitAndByte and the totals 613, 612 and 610 elsewhere.
    trace::TraceWriter w;
    w.write_header();
    castrelay::tracegen::TraceBuilder b(w);
    // Id 99 is used further down for a record whose id must never have been announced, so no named
    // event may be given it.
    b.reserve_id(99);
    // Each record adds 10 before using t, so the first is at 1010 and the one with seq n at 1010 +
    // 10 * n, up to 1130 for seq 12.
    uint64_t t = 1000;
    b.emit<Event::network_session_created>(t += 10,
                                           {.type = 2, .session_id = 7, .device_id = UINT64_MAX - 15});
    // INT64_MIN has no positive counterpart and needs all 64 bits, so a detour through a double or
    // a negation would show.
    b.emit<Event::headroom_watcher_delay_changed>(t += 10, {.session_id = 7, .playback_delay_us = INT64_MIN});
    for (const float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -0.0f, 1e-30f}) {
        b.emit<Event::audio_volume_changed>(t += 10, {.session_id = 7, .volume = v});
    }
    // Three urls for the three cases of a byte string: empty, bytes that are not text, and plain
    // text.
    b.emit<Event::media_channel_load_media>(t += 10, {.session_id = 8, .url = {}});
    b.emit<Event::media_channel_load_media>(t += 10, {.session_id = 8, .url = {0xff, 0x00, 0x80}});
    b.emit<Event::media_channel_load_media>(t += 10, {.session_id = 8, .url = {'h', 't', 't', 'p'}});
    // Three bytes serve three different failures: a known event whose payload is too short to
    // decode, an id without a name, and a name without a descriptor. None has fields, so each must
    // be kept as raw bytes with its own error message.
    const uint8_t short_payload[] = {1, 2, 3};
    b.write_named("/castrelay/network_session_destroyed", t += 10, short_payload);
    b.write_unannounced(99, t += 10, short_payload);
    b.write_named("/castrelay/no_such_event", t += 10, short_payload);
    castrelay::tracegen::write_scenario(b, 600, 3);
    return w.bytes();
}

TEST_F(SqliteExportTest, EveryOccurrenceIsInEventsAndInItsTableWithTheJsonLinesValues) {
    // The JSON Lines output is made once and serves as the reference for both databases. Its lines
    // are in trace order, so the line number is the seq to expect, and every value is compared
    // with the row of that seq.
    const std::string trace = write_trace(awkward_trace());
    ToolRun r = qm_json(quote(trace) + " -q");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string jsonl = r.out;
    for (const bool with_json : {false, true}) {
        SCOPED_TRACE(with_json ? "--sqlite-json" : "without the JSON text");
        const std::string db_path = dir_ + (with_json ? "/json.db" : "/t.db");
        r = qm_json(quote(trace) + " -q --format sqlite -o " + quote(db_path) +
                    (with_json ? " --sqlite-json" : ""));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const Database db(db_path);

        // Only with --sqlite-json does the view have the text: asking for it
        // otherwise fails rather than reading NULLs.
        std::string error;
        // Given an error pointer, the query is expected to fail and its message is examined below.
        // The rows in data are therefore read only where with_json is set.
        const auto data =
            db.query("SELECT data FROM events ORDER BY trace, seq", with_json ? nullptr : &error);
        if (!with_json) {
            EXPECT_NE(error.find("no such column: data"), std::string::npos) << error;
        }
        // hex() in SQLite writes capitals while the JSON Lines write lowercase, hence lower(). The
        // blob's absence is asked for separately as the last column, since hex() turns NULL into
        // an empty string.
        const auto events = db.query(
            "SELECT trace, seq, timestamp, name, table_name, lower(hex(raw)), error, raw IS NULL FROM events "
            "ORDER BY trace, seq");
        std::istringstream lines(jsonl);
        std::string line;
        size_t seq = 0, decoded = 0;
        while (std::getline(lines, line)) {
            SCOPED_TRACE(line);
            // Stops before the indexing below when the database has fewer rows than there are
            // lines; the comparison after the loop catches extra rows.
            ASSERT_LT(seq, events.size());
            const Row& e = events[seq];
            const json j = json::parse(line);
            EXPECT_EQ(e[0].i, 1);
            EXPECT_EQ(e[1].i, static_cast<int64_t>(seq));
            EXPECT_EQ(static_cast<uint64_t>(e[2].i), j["timestamp"].get<uint64_t>());
            EXPECT_EQ(e[3].type == SQLITE_NULL, j["name"].is_null());
            if (!j["name"].is_null()) {
                EXPECT_EQ(e[3].s, j["name"]);
            }
            // A record that could not be decoded has null data and carries its raw bytes and the
            // reason instead. Decoded records take the other branch, where raw has to be NULL.
            if (j["data"].is_null()) {
                if (with_json) {
                    EXPECT_EQ(data[seq][0].type, SQLITE_NULL);
                }
                EXPECT_EQ(e[5].s, j["raw"]);
                EXPECT_EQ(e[6].s, j["error"]);
            } else {
                if (with_json) {
                    // The record's own text, exactly as the JSON Lines carry it.
                    const size_t at = line.find("\"data\": ") + 8;
                    // The 8 is the length of the key with its colon and space, and the last
                    // character dropped is the brace closing the line, which works because data is
                    // the last member. For {"x": 1, "data": {"a": 2}} at is 17 of 26 characters,
                    // leaving the 8 of {"a": 2}.
                    EXPECT_EQ(data.at(seq)[0].s, line.substr(at, line.size() - at - 1));
                }
                EXPECT_EQ(e[7].i, 1);
                const std::string table = e[4].s;
                const auto fields = db.query("SELECT * FROM \"" + table +
                                             "\" WHERE trace = 1 AND seq = " + std::to_string(seq));
                ASSERT_EQ(fields.size(), 1u);
                std::map<std::string, json> flat;
                flatten(j["data"], "", flat);
                // Ordered by cid, the list matches the positions of SELECT *, so an index found
                // here is valid in the row above. The LEFT JOIN keeps columns that have no
                // description; an inner join would drop them and shift every later index.
                const auto columns = db.query("SELECT p.name, c.type FROM pragma_table_info('" + table +
                                              "') p LEFT JOIN columns c ON c.table_name = '" + table +
                                              "' AND c.column_name = p.name ORDER BY p.cid");
                for (const auto& [name, value] : flat) {
                    size_t at_column = 0;
                    while (at_column < columns.size() && columns[at_column][0].s != name) ++at_column;
                    // A field without a column fails here by name, before the index is used on the
                    // row.
                    ASSERT_LT(at_column, columns.size()) << name;
                    expect_same(value, columns[at_column][1].s, fields[0], at_column, name);
                }
                ++decoded;
            }
            ++seq;
        }
        EXPECT_EQ(seq, events.size());
        // 13 records by hand and 600 from the scenario; the three with the short payload do not
        // decode, which leaves 610.
        EXPECT_EQ(seq, 613u);
        EXPECT_EQ(decoded, 610u);

        // The flat JSON Lines carry the same top-level columns as "events".
        r = qm_json(quote(trace) + " -q --flat");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto columns = db.query(
            "SELECT seq, timestamp, time_s, name, short_name, stage, session_id FROM events ORDER BY trace, "
            "seq");
        std::istringstream flat_lines(r.out);
        // Driven by the rows this time, taking one line for each, so a flat output that ends early
        // fails at the getline.
        for (const Row& e : columns) {
            ASSERT_TRUE(std::getline(flat_lines, line));
            SCOPED_TRACE(line);
            const json j = json::parse(line);
            EXPECT_EQ(j["seq"].get<int64_t>(), e[0].i);
            EXPECT_EQ(j["timestamp"].get<uint64_t>(), static_cast<uint64_t>(e[1].i));
            EXPECT_EQ(j["time_s"].get<double>(), e[2].d);
            // A null in the JSON is compared as an empty string, which is what the text of a NULL
            // cell is expected to be. The stage is null for an event without a descriptor, and all
            // three are for an id without a name.
            for (const auto& [key, at] : {std::pair{"name", 3}, {"short_name", 4}, {"stage", 5}}) {
                EXPECT_EQ(j[key].is_null() ? "" : j[key].get<std::string>(), e[at].s) << key;
            }
            EXPECT_EQ(j["session_id"].is_null(), e[6].type == SQLITE_NULL);
            if (!j["session_id"].is_null()) {
                EXPECT_EQ(j["session_id"].get<int64_t>(), e[6].i);
            }
        }
        // The type is checked apart from the value, so that a text '1' does not pass for the
        // number.
        EXPECT_EQ(db.query("SELECT value FROM meta WHERE key = 'complete'")[0][0].type, SQLITE_INTEGER);
        EXPECT_EQ(db.integer("SELECT value FROM meta WHERE key = 'complete'"), 1);
        // Per-name counts and spans without looking at a single occurrence.
        EXPECT_EQ(
            db.query(
                  "SELECT n.name FROM event_names n WHERE occurrences != (SELECT count(*) FROM events e "
                  "WHERE e.name = n.name) OR first_timestamp != (SELECT min(timestamp) FROM events e WHERE "
                  "e.name = n.name) OR last_timestamp != (SELECT max(timestamp) FROM events e WHERE "
                  "e.name = n.name)")
                .size(),
            0u);
        // The record with the unannounced id has no name and so no row in event_names. It is
        // counted in traces instead: 612 named occurrences and 1 unannounced make 613.
        EXPECT_EQ(db.integer("SELECT sum(occurrences) FROM event_names") +
                      db.integer("SELECT unannounced FROM traces"),
                  613);
    }
}

TEST_F(SqliteExportTest, FlatLinesKeepEveryDigitAndByte) {
    // The literal text below fixes key order, spacing and number format. time_s counts from the
    // first record, so the timestamp 1130 reads 120 ns, 1.2e-07. The payload's own session_id
    // becomes data_session_id because the top level already has that name, and small integers such
    // as 7 stay numbers in spite of --exact-ints-as-strings.
    const std::string trace = write_trace(awkward_trace());
    const ToolRun r = qm_json(quote(trace) + " -q --flat --exact-ints-as-strings");
    ASSERT_EQ(r.status, 0) << r.err;
    // Moves just past the 13th newline, so that the comparison covers the records written by hand
    // and leaves the scenario's lines out.
    size_t end = 0;
    for (int line = 0; line < 13; ++line) end = r.out.find('\n', end) + 1;
    EXPECT_EQ(
        r.out.substr(0, end),
        "{\"seq\": 0, \"timestamp\": 1010, \"time_s\": 0, "
        "\"name\": \"/castrelay/network_session_created\", "
        "\"short_name\": \"network_session_created\", \"stage\": \"network_session\", "
        "\"session_id\": 7, \"type\": 2, \"data_session_id\": 7, "
        "\"device_id\": \"18446744073709551600\"}\n"
        "{\"seq\": 1, \"timestamp\": 1020, \"time_s\": 1e-08, "
        "\"name\": \"/castrelay/headroom_watcher_delay_changed\", "
        "\"short_name\": \"headroom_watcher_delay_changed\", \"stage\": \"headroom_watcher\", "
        "\"session_id\": 7, \"data_session_id\": 7, \"playback_delay_us\": \"-9223372036854775808\"}\n"
        "{\"seq\": 2, \"timestamp\": 1030, \"time_s\": 2e-08, "
        "\"name\": \"/castrelay/audio_volume_changed\", \"short_name\": \"audio_volume_changed\", "
        "\"stage\": \"network_session\", \"session_id\": 7, \"data_session_id\": 7, "
        "\"volume\": \"NaN\"}\n"
        "{\"seq\": 3, \"timestamp\": 1040, \"time_s\": 3e-08, "
        "\"name\": \"/castrelay/audio_volume_changed\", \"short_name\": \"audio_volume_changed\", "
        "\"stage\": \"network_session\", \"session_id\": 7, \"data_session_id\": 7, "
        "\"volume\": \"Infinity\"}\n"
        "{\"seq\": 4, \"timestamp\": 1050, \"time_s\": 4e-08, "
        "\"name\": \"/castrelay/audio_volume_changed\", \"short_name\": \"audio_volume_changed\", "
        "\"stage\": \"network_session\", \"session_id\": 7, \"data_session_id\": 7, "
        "\"volume\": \"-Infinity\"}\n"
        "{\"seq\": 5, \"timestamp\": 1060, \"time_s\": 5e-08, "
        "\"name\": \"/castrelay/audio_volume_changed\", \"short_name\": \"audio_volume_changed\", "
        "\"stage\": \"network_session\", \"session_id\": 7, \"data_session_id\": 7, \"volume\": -0}\n"
        "{\"seq\": 6, \"timestamp\": 1070, \"time_s\": 6e-08, "
        "\"name\": \"/castrelay/audio_volume_changed\", \"short_name\": \"audio_volume_changed\", "
        "\"stage\": \"network_session\", \"session_id\": 7, \"data_session_id\": 7, "
        "\"volume\": 1e-30}\n"
        "{\"seq\": 7, \"timestamp\": 1080, \"time_s\": 7e-08, "
        "\"name\": \"/castrelay/media_channel_load_media\", "
        "\"short_name\": \"media_channel_load_media\", \"stage\": \"media_channel\", "
        "\"session_id\": 8, \"data_session_id\": 8, \"url\": \"\", \"url_hex\": \"\"}\n"
        "{\"seq\": 8, \"timestamp\": 1090, \"time_s\": 8e-08, "
        "\"name\": \"/castrelay/media_channel_load_media\", "
        "\"short_name\": \"media_channel_load_media\", \"stage\": \"media_channel\", "
        "\"session_id\": 8, \"data_session_id\": 8, \"url\": null, \"url_hex\": \"ff0080\"}\n"
        "{\"seq\": 9, \"timestamp\": 1100, \"time_s\": 9e-08, "
        "\"name\": \"/castrelay/media_channel_load_media\", "
        "\"short_name\": \"media_channel_load_media\", \"stage\": \"media_channel\", "
        "\"session_id\": 8, \"data_session_id\": 8, \"url\": \"http\", \"url_hex\": \"68747470\"}\n"
        "{\"seq\": 10, \"timestamp\": 1110, \"time_s\": 1e-07, "
        "\"name\": \"/castrelay/network_session_destroyed\", "
        "\"short_name\": \"network_session_destroyed\", \"stage\": \"network_session\", "
        "\"session_id\": null, \"raw\": \"010203\", \"error\": \"payload does not decode\"}\n"
        "{\"seq\": 11, \"timestamp\": 1120, \"time_s\": 1.1e-07, \"name\": null, \"short_name\": null, "
        "\"stage\": null, \"session_id\": null, \"id\": 99, \"raw\": \"010203\", "
        "\"error\": \"id never announced\"}\n"
        "{\"seq\": 12, \"timestamp\": 1130, \"time_s\": 1.2e-07, "
        "\"name\": \"/castrelay/no_such_event\", \"short_name\": \"no_such_event\", \"stage\": null, "
        "\"session_id\": null, \"raw\": \"010203\", \"error\": \"no descriptor for this event name\"}\n");
}

TEST_F(SqliteExportTest, ColumnsTellHowUnsigned64BitValuesAreKept) {
    const std::string trace = write_trace(awkward_trace());
    ASSERT_EQ(qm_json(quote(trace) + " -q -f sqlite -o " + quote(dir_ + "/t.db")).status, 0);
    const Database db(dir_ + "/t.db");
    // UINT64_MAX - 15 keeps its bits: it reads as -16.
    const auto rows = db.query("SELECT device_id, typeof(device_id) FROM network_session_created");
    ASSERT_EQ(rows.size(), 2u);  // the one above and the scenario's
    EXPECT_EQ(rows[0][0].i, -16);
    EXPECT_EQ(rows[0][1].s, "integer");
    const auto doc = db.query(
        "SELECT type, storage FROM columns WHERE table_name = 'network_session_created' AND column_name = "
        "'device_id'");
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0][0].s, "u64");
    // A reader who sees -16 needs to be told how to get the unsigned number back, so the
    // description has to contain the expression that does it.
    EXPECT_NE(doc[0][1].s.find("printf('%u', column)"), std::string::npos);
    // Every column of every table and view is described.
    EXPECT_EQ(db.query("SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p "
                       "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite_%' AND NOT EXISTS "
                       "(SELECT 1 FROM columns c WHERE c.table_name = m.name AND c.column_name = p.name)")
                  .size(),
              0u);
}

// The slices, counters and journeys of the database against those of the
// Chrome export of the same trace, both in absolute nanoseconds.
TEST_F(SqliteExportTest, TimelineTablesAgreeWithTheChromeExport) {
    const std::string trace = dir_ + "/gen.qmtb";
    ASSERT_EQ(run_tool(QM_TRACEGEN_EXE, "--events 1500 --seed 5 -o " + quote(trace), dir_).status, 0);
    ToolRun r = qm_json("--format chrome " + quote(trace));
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = json::parse(r.out);
    ASSERT_EQ(qm_json("-f sqlite -o " + quote(dir_ + "/t.db") + " " + quote(trace)).status, 0);
    const Database db(dir_ + "/t.db");

    // Where ts is 0, in absolute nanoseconds.
    const uint64_t start = std::stoull(doc["otherData"]["ts_origin_ns"].get<std::string>());
    const auto ns = [&](const json& us) {
        // Chrome's times are microseconds with a fraction. Rounding, not truncating, matters
        // because a product such as 12.345 * 1000 may come out just below 12345 as a double.
        return start + static_cast<uint64_t>(std::llround(us.get<double>() * 1000));
    };
    // Filled in a pass of its own, so events can be resolved wherever their metadata stands in the
    // list. Stages are looked up by tid alone, which relies on a tid meaning the same stage in
    // every process.
    std::map<uint64_t, std::string> session_of, stage_of;  // by pid, by tid
    for (const json& e : doc["traceEvents"]) {
        if (e["name"] == "process_name") {
            const std::string name = e["args"]["name"];
            // "session 7" gives "7", 8 being the length of the prefix. Any other process gives the
            // empty string, which the queries below produce with ifnull for a NULL session.
            session_of[e["pid"]] = name.rfind("session ", 0) == 0 ? name.substr(8) : "";
        }
        if (e["name"] == "thread_name") stage_of[e["tid"]] = e["args"]["name"];
    }
    using Slice = std::tuple<std::string, std::string, std::string, uint64_t, uint64_t, std::string>;
    // Multisets, because the two exports need not list things in the same order, while equal
    // entries still have to occur equally often.
    std::multiset<Slice> chrome_slices;
    std::multiset<std::tuple<std::string, std::string, uint64_t, std::string>> chrome_counters;
    std::map<uint64_t, std::vector<std::pair<std::string, uint64_t>>> chrome_journeys;
    for (const json& e : doc["traceEvents"]) {
        const std::string session = session_of[e["pid"]];
        // The "begin" argument tells a stage's slice from a journey step, which can also be an X
        // event and is picked up in the last branch.
        if (e["ph"] == "X" && e["args"].contains("begin")) {
            std::string name = e["name"];
            // The export marks a slice without an end in its name, where the database has a
            // status. A slice "x (open)" becomes name "x" with status "open"; the suffix is 7
            // characters long.
            const bool open = name.size() > 7 && name.substr(name.size() - 7) == " (open)";
            if (open) name.resize(name.size() - 7);
            const uint64_t begin = ns(e["ts"]);
            // The sum of start and duration is rounded once, so the end is a whole nanosecond of
            // its own and the difference to begin can be compared with the database's integer
            // duration.
            const uint64_t end =
                start +
                static_cast<uint64_t>(std::llround((e["ts"].get<double>() + e["dur"].get<double>()) * 1000));
            chrome_slices.emplace(stage_of[e["tid"]], name, session, begin, end - begin,
                                  open ? "open" : "closed");
        } else if (e["ph"] == "I" && e["args"].contains("unmatched")) {
            // An end without a begin is an instant event. It enters with an empty name and length
            // 0, and the database side is brought to the same form.
            chrome_slices.emplace(stage_of[e["tid"]], "", session, ns(e["ts"]), 0, "unmatched");
        } else if (e["ph"] == "C") {
            // One counter event can carry several fields; each is a track of its own in the
            // database, called "name.field".
            for (const auto& [field, value] : e["args"].items()) {
                // A float that "%g" wrote whole reads back as an integer: compare values.
                chrome_counters.emplace(e["name"].get<std::string>() + "." + field, session, ns(e["ts"]),
                                        json(value.get<double>()).dump());
            }
        } else if (e.contains("bind_id") || (e["ph"] == "X" && e["dur"] == 0.001)) {
            // A step without a flow id is recognised by its length of 0.001 us, one nanosecond,
            // and collected under key 0. Those are the journeys of a single step, left out of the
            // comparison below on both sides.
            chrome_journeys[e.value("bind_id", uint64_t{0})].emplace_back(e["name"], ns(e["ts"]));
        }
    }

    std::multiset<Slice> db_slices;
    for (const Row& s :
         db.query("SELECT stage, name, ifnull(session_id, ''), start, ifnull(duration, 0), status "
                  "FROM slices")) {
        // Brings a row to the form of the Chrome tuples: a missing session is already the empty
        // text from ifnull, a present one is an integer to be written as digits, and an unmatched
        // end loses its name.
        db_slices.emplace(s[0].s, s[5].s == "unmatched" ? "" : s[1].s,
                          s[2].type == SQLITE_TEXT ? s[2].s : std::to_string(s[2].i),
                          static_cast<uint64_t>(s[3].i), static_cast<uint64_t>(s[4].i), s[5].s);
    }
    EXPECT_EQ(db_slices, chrome_slices);
    // Two empty sets would be equal as well, so the size shows that the trace really exercised
    // this.
    EXPECT_GT(chrome_slices.size(), 100u);

    std::multiset<std::tuple<std::string, std::string, uint64_t, std::string>> db_counters;
    for (const Row& c : db.query("SELECT track, ifnull(session_id, ''), timestamp, value FROM counters")) {
        // Whole values may be stored as integers. Passing through double on both sides makes 3
        // read "3.0" in each set.
        db_counters.emplace(c[0].s, c[1].type == SQLITE_TEXT ? c[1].s : std::to_string(c[1].i),
                            static_cast<uint64_t>(c[2].i),
                            json(c[3].type == SQLITE_INTEGER ? static_cast<double>(c[3].i) : c[3].d).dump());
    }
    EXPECT_EQ(db_counters, chrome_counters);
    EXPECT_GT(chrome_counters.size(), 100u);

    // Journeys of several steps carry a flow id; each one's steps in order.
    std::multiset<std::vector<std::pair<std::string, uint64_t>>> chrome_flows, db_flows;
    for (auto& [id, steps] : chrome_journeys) {
        if (id != 0) chrome_flows.insert(steps);
    }
    // Journey ids need not agree between the exports, so they only group the steps here. What is
    // compared is the sequence of events and times in each journey.
    std::map<int64_t, std::vector<std::pair<std::string, uint64_t>>> by_id;
    for (const Row& j :
         db.query("SELECT journey_id, event, timestamp FROM journeys ORDER BY journey_id, step")) {
        by_id[j[0].i].emplace_back(j[1].s, static_cast<uint64_t>(j[2].i));
    }
    for (auto& [id, steps] : by_id) {
        if (steps.size() > 1) db_flows.insert(steps);
    }
    EXPECT_EQ(db_flows, chrome_flows);
    EXPECT_GT(chrome_flows.size(), 50u);
}

TEST_F(SqliteExportTest, TruncatedTraceGivesTheDatabaseBeforeTheFaultAndSaysSo) {
    std::vector<uint8_t> bytes = awkward_trace();
    bytes.resize(bytes.size() - 5);  // inside the last record
    const std::string trace = write_trace(bytes);
    const std::string target = dir_ + "/t.db";
    // A file already at the target, with a mode that is unlikely to be the default, shows below
    // that it was replaced and that its permissions were carried over.
    write_file(target, "an older file");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const ToolRun r = qm_json("-q -f sqlite -o " + quote(target) + " " + quote(trace));
    EXPECT_EQ(r.status, 65);
    // The database is the temporary made beside the target, with its mode.
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(r.err.find("truncated event record"), std::string::npos) << r.err;
    const Database db(target);
    EXPECT_EQ(db.query("SELECT value FROM meta WHERE key = 'complete'")[0][0].i, 0);
    EXPECT_NE(db.text("SELECT value FROM meta WHERE key = 'fault'").find("truncated event record at offset"),
              std::string::npos);
    // The cut hits the last of 613 records, so the 612 before it must all be there.
    EXPECT_EQ(db.query("SELECT count(*) FROM events")[0][0].i, 612);
    EXPECT_EQ(db.integer("SELECT complete FROM traces"), 0);
    EXPECT_EQ(db.text("SELECT fault FROM traces"), db.text("SELECT value FROM meta WHERE key = 'fault'"));
    // Nothing is left beside the target.
    EXPECT_EQ(std::system(("test \"$(ls " + quote(dir_) + " | grep -c 't.db.')\" = 0").c_str()), 0);
}

// A reader can tell a database made with options that leave occurrences out
// from one of the whole trace, and which converter made it.
TEST_F(SqliteExportTest, MetaNamesTheConverterAndTheOptionsThatChangeTheContents) {
    const std::string trace = write_trace(awkward_trace());
    // Each case pairs command line arguments with the options meta must record. Without arguments
    // that is an empty object, so defaults are not listed, and a repeated --filter keeps its
    // patterns in the order given.
    const struct {
        std::string args;
        json options;
    } cases[] = {
        {"", json::object()},
        {"--filter 'audio_*' --filter '/castrelay/network_*'",
         {{"filter", {"audio_*", "/castrelay/network_*"}}}},
        {"--max-id 5000 --no-timeline", {{"max_id", 5000}, {"no_timeline", true}}},
        {"--timeline " + quote(QM_TIMELINE_JSON), {{"timeline", {QM_TIMELINE_JSON}}}},
        {"--sqlite-json", {{"sqlite_json", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The same target for each case, so every run after the first also replaces the database
        // of the one before.
        const std::string target = dir_ + "/t.db";
        const ToolRun r = qm_json("-q -f sqlite -o " + quote(target) + " " + c.args + " " + quote(trace));
        ASSERT_EQ(r.status, 0) << r.err;
        const Database db(target);
        // Parsed before comparing, so that spacing and key order in the stored text do not matter.
        EXPECT_EQ(json::parse(db.text("SELECT value FROM meta WHERE key = 'options'")), c.options);
        EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'converter'"), "qm-json " QM_VERSION);
    }
}

// A file size limit stands for a full disk: the first write past it ends the
// conversion, long before the trace's end (whose fault is never reached,
// so never said), and leaves nothing behind.
TEST_F(SqliteExportTest, AFullDiskStopsTheConversionAtItsFirstFailedWrite) {
    // The trace has to be big enough for its database to pass the limit of 2048 blocks, which is 1
    // MiB or 2 MiB depending on the shell's block size.
    const std::string trace = dir_ + "/big.qmtb";
    ASSERT_EQ(run_tool(QM_TRACEGEN_EXE, "--events 200000 --seed 4 -o " + quote(trace), dir_).status, 0);
    std::string bytes = read_file(trace);
    // Cutting the last record plants a fault at the end. Were the conversion to read on after the
    // failed write, it would come across it and say "truncated", which is checked below.
    bytes.resize(bytes.size() - 7);
    write_file(trace, bytes);
    // The target gets a directory of its own, apart from the trace and the captured messages, so
    // that it must be completely empty afterwards.
    ASSERT_EQ(std::system(("mkdir -p " + quote(dir_ + "/small")).c_str()), 0);
    for (const char* jobs : {"-j 1", "-j 4"}) {
        SCOPED_TRACE(jobs);
        const std::string target = dir_ + "/small/t.db";
        const std::string err = dir_ + "/err";
        // A megabyte, in the shell's blocks of 512 or 1024 bytes.
        const int raw =
            std::system(("(ulimit -f 2048; exec " + quote(QM_JSON_EXE) + " -q " + jobs + " -f sqlite -o " +
                         quote(target) + " " + quote(trace) + ") 2>" + quote(err))
                            .c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        // Writing past the limit raises SIGXFSZ, which by default kills the process. Status 74
        // shows that the tool met the failure as a write error and ended by itself.
        EXPECT_EQ(WEXITSTATUS(raw), 74);
        const std::string said = read_file(err);
        EXPECT_EQ(said.rfind("qm-json: cannot write " + target + ": ", 0), 0u) << said;
        EXPECT_NE(said.find("; " + target + " is not created\n"), std::string::npos) << said;
        EXPECT_EQ(said.find("truncated"), std::string::npos) << said;
        // The -A lists hidden names too, so a temporary beginning with a dot would also be
        // noticed.
        EXPECT_EQ(std::system(("test -z \"$(ls -A " + quote(dir_ + "/small") + ")\"").c_str()), 0)
            << "something was left behind";
    }
}

TEST_F(SqliteExportTest, UsageErrorsAndAnUnwritableTargetLeaveNothingBehind) {
    const std::string trace = write_trace(awkward_trace());
    ToolRun r = qm_json("-f sqlite " + quote(trace));
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "qm-json: --format sqlite writes a file of its own: name it with -o FILE\n");
    // No format is given, so the message also shows that jsonl is the default and that the option
    // is refused there instead of being ignored.
    r = qm_json("--sqlite-json " + quote(trace));
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "qm-json: --sqlite-json does not apply to --format jsonl (only to --format sqlite)\n");
    // The parent directories do not exist, so the failure comes from creating the file, with a
    // status different from the 74 of a failed write.
    r = qm_json("-f sqlite -o " + quote(dir_ + "/no/such/dir/t.db") + " " + quote(trace));
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err.rfind("qm-json: cannot create " + dir_ + "/no/such/dir/t.db: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace qm::test
