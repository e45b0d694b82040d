// Event names that make awkward table names: names that collide once made
// into table names (letter case, characters made _, a suffix another name
// already has, the database's own tables, SQLite's reserved "sqlite_"
// names, names with nothing left) get distinct tables, named in
// event_names; names and file names that are not UTF-8 are stored as UTF-8
// text with their exact bytes beside them.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "sqlite_database.h"
#include "tool_runner.h"
#include "trace_bytes.h"

namespace qm::test {
namespace {

using nlohmann::json;

// A timeline description whose events are these names, each with a field,
// so that each has a table of its own.
std::string description_of(const std::vector<std::pair<std::string, std::string>>& events) {
    json doc = {{"format", 1}, {"provider", "p"}, {"stages", {"s"}}, {"events", json::object()}};
    for (const auto& [name, short_name] : events) {
        doc["events"][name] = {
            {"short_name", short_name}, {"stage", "s"}, {"fields", json::array({json::array({"n", "u32"})})}};
    }
    return doc.dump();
}

// A trace in which each name occurs once (without a plug-in's descriptor:
// the occurrence does not decode).
std::string trace_of(const std::vector<std::string>& names) {
    TraceBytes t;
    t.header();
    for (uint32_t i = 0; i < names.size(); ++i) t.id(i, names[i]);
    for (uint32_t i = 0; i < names.size(); ++i) t.event(i, 1000 + i, std::string_view("\x01", 1));
    return t.str();
}

class SqliteNamesTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = scratch_dir(); }

    // The event tables by event name, as event_names gives them.
    std::map<std::string, std::string> convert(
        const std::vector<std::pair<std::string, std::string>>& events) {
        write_file(dir_ + "/d.json", description_of(events));
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e.first);
        write_file(dir_ + "/t.qmtb", trace_of(names));
        const ToolRun r = run_tool(QM_JSON_EXE,
                                   "-q -f sqlite -o " + quote(dir_ + "/t.db") + " --timeline " +
                                       quote(dir_ + "/d.json") + " " + quote(dir_ + "/t.qmtb"),
                                   dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        const Database db(dir_ + "/t.db");
        std::map<std::string, std::string> tables;
        for (const Row& row : db.query("SELECT name_bytes, table_name FROM event_names")) {
            tables[row[0].s] = row[1].s;
        }
        // Every name has a table, distinct as SQLite compares names, none
        // that SQLite keeps for itself, each one there and described.
        std::set<std::string> folded;
        for (const auto& [name, table] : tables) {
            std::string f = table;
            for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(folded.insert(f).second) << table;
            EXPECT_NE(f.rfind("sqlite_", 0), 0u) << table;
            EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                                 table + "'"),
                      1)
                << table;
            EXPECT_EQ(db.integer("SELECT count(*) FROM columns WHERE table_name = '" + table + "'"), 3)
                << table;
        }
        EXPECT_EQ(tables.size(), events.size());
        return tables;
    }

    std::string dir_;
};

TEST_F(SqliteNamesTest, CollidingNamesGetDistinctDocumentedTables) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> events;  // name, short name
        std::map<std::string, std::string> tables;
    };
    const Case cases[] = {
        {"one short name, three providers",
         {{"/p/a", "a"}, {"/q/a", "a"}, {"/r/a", "a"}},
         {{"/p/a", "a"}, {"/q/a", "a_2"}, {"/r/a", "a_3"}}},
        {"names that differ in letter case only",
         {{"/p/X_Y", "X_Y"}, {"/p/x_y", "x_y"}},
         {{"/p/X_Y", "X_Y"}, {"/p/x_y", "x_y_2"}}},
        {"characters made _, and a suffix another name has",
         {{"/p/x-y", "x-y"}, {"/p/x.y", "x.y"}, {"/p/x_y_2", "x_y_2"}},
         {{"/p/x-y", "x_y"}, {"/p/x.y", "x_y_2"}, {"/p/x_y_2", "x_y_2_2"}}},
        {"SQLite's own names",
         {{"/p/sqlite_master", "sqlite_master"}, {"/p/SQLITE_x", "SQLITE_x"}},
         {{"/p/sqlite_master", "event_sqlite_master"}, {"/p/SQLITE_x", "event_SQLITE_x"}}},
        {"the database's own tables and index",
         {{"/p/meta", "meta"},
          {"/p/Events", "Events"},
          {"/p/traces", "traces"},
          {"/p/stages", "stages"},
          {"/p/occurrences_by_time", "occurrences_by_time"}},
         {{"/p/meta", "meta_2"},
          {"/p/Events", "Events_2"},
          {"/p/traces", "traces_2"},
          {"/p/stages", "stages_2"},
          {"/p/occurrences_by_time", "occurrences_by_time_2"}}},
        {"names with nothing left",
         {{"", ""}, {"/", ""}, {"//", ""}},
         {{"", "event"}, {"/", "event_2"}, {"//", "event_3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convert(c.events), c.tables);
    }
}

// A trace of 20,000 names of one stem, none of which decodes: each is in
// event_names, and none makes a table (the tables of its own that SQLite
// would have to make, one after the other, take time that grows with the
// tables already there).
TEST_F(SqliteNamesTest, TwentyThousandNamesConvert) {
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) names.push_back("/p" + std::to_string(i) + "/a");
    write_file(dir_ + "/t.qmtb", trace_of(names));
    const ToolRun r = run_tool(
        QM_JSON_EXE, "-q -f sqlite -o " + quote(dir_ + "/t.db") + " " + quote(dir_ + "/t.qmtb"), dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const Database db(dir_ + "/t.db");
    EXPECT_EQ(db.integer("SELECT count(*) FROM event_names WHERE table_name IS NULL AND undecoded = 1"),
              20000);
    EXPECT_EQ(db.integer("SELECT count(DISTINCT name) FROM events"), 20000);
}

TEST_F(SqliteNamesTest, NamesAndFileNamesThatAreNotUtf8AreTextWithTheirBytesBeside) {
    const std::string name = "/p/\xff\xfeok\xc3";
    const std::string trace = dir_ + "/\xff" + "t.qmtb";
    write_file(trace, trace_of({name}));
    const ToolRun r =
        run_tool(QM_JSON_EXE, "-q -f sqlite -o " + quote(dir_ + "/t.db") + " " + quote(trace), dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const Database db(dir_ + "/t.db");
    const std::string fffd = "\xEF\xBF\xBD";
    const auto names = db.query(
        "SELECT typeof(name), name, name_bytes, typeof(short_name), short_name, short_name_bytes FROM "
        "event_names");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0][0].s, "text");
    EXPECT_EQ(names[0][1].s, "/p/" + fffd + fffd + "ok" + fffd);
    EXPECT_EQ(names[0][2].s, name);
    EXPECT_EQ(names[0][2].type, SQLITE_BLOB);
    EXPECT_EQ(names[0][3].s, "text");
    EXPECT_EQ(names[0][4].s, fffd + fffd + "ok" + fffd);
    EXPECT_EQ(names[0][5].s, name.substr(3));
    const std::string shown = dir_ + "/" + fffd + "t.qmtb";
    EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'source'"), shown);
    EXPECT_EQ(db.text("SELECT typeof(value) FROM meta WHERE key = 'source'"), "text");
    EXPECT_EQ(db.text("SELECT value FROM meta WHERE key = 'source_bytes'"), trace);
    EXPECT_EQ(db.text("SELECT path FROM traces"), shown);
    EXPECT_EQ(db.text("SELECT path_bytes FROM traces"), trace);
    EXPECT_EQ(db.text("SELECT typeof(path_bytes) FROM traces"), "blob");
}

}  // namespace
}  // namespace qm::test
