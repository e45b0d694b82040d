// A fleet of traces in one database: converted at once, each trace's rows
// the rows of its own database with its number in the trace column, a
// trace cut short recorded as incomplete without stopping the others, and
// the traces named as files, a folder or a pattern that qm-json expands.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sqlite_database.h"
#include "tool_runner.h"

namespace qm::test {
namespace {

class SqliteFleetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_dir();
        traces_ = three_traces_one_cut(QM_TRACEGEN_EXE, dir_ + "/traces", 1500);
    }

    ToolRun qm_json(const std::string& args) { return run_tool(QM_JSON_EXE, "-q " + args, dir_); }

    std::string dir_;
    std::vector<std::string> traces_;
};

// Every row of every table and view, in an order of their own, with the
// trace column's value as given.
std::vector<Row> rows_of(const Database& db, const std::string& table, const std::string& where) {
    const auto columns = db.query("SELECT count(*) FROM pragma_table_info('" + table + "')");
    std::string order;
    for (int64_t c = 1; c <= columns[0][0].i; ++c) order += (c > 1 ? ", " : "") + std::to_string(c);
    return db.query("SELECT * FROM \"" + table + "\"" + where + " ORDER BY " + order);
}

TEST_F(SqliteFleetTest, AFleetDatabaseHoldsEachTracesDatabaseRowForRow) {
    const std::string fleet = dir_ + "/fleet.db";
    const ToolRun r = qm_json("-f sqlite -o " + quote(fleet) + " " + quote(traces_[0]) + " " +
                              quote(traces_[1]) + " " + quote(traces_[2]));
    EXPECT_EQ(r.status, 65);
    EXPECT_NE(r.err.find(traces_[1] + ": truncated event record"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 3 traces ended in a fault and are incomplete in " + fleet + ": " + traces_[1]),
              std::string::npos)
        << r.err;
    const Database all(fleet);
    EXPECT_EQ(all.query("SELECT trace, path, complete FROM traces ORDER BY trace").size(), 3u);
    EXPECT_EQ(all.integer("SELECT count(*) FROM traces WHERE complete = 0 AND trace = 2"), 1);

    // Tables and views that are the same for every trace, and those of
    // each trace (with its number).
    const std::vector<std::string> shared = {"columns", "labels", "journey_kinds", "stages"};
    std::map<std::string, int64_t> counted;
    for (size_t i = 0; i < traces_.size(); ++i) {
        SCOPED_TRACE(traces_[i]);
        const std::string own = dir_ + "/own" + std::to_string(i) + ".db";
        EXPECT_EQ(qm_json("-f sqlite -o " + quote(own) + " " + quote(traces_[i])).status, i == 1 ? 65 : 0);
        const Database one(own);
        EXPECT_EQ(one.tables(), all.tables());
        const int64_t trace = static_cast<int64_t>(i + 1);
        for (const std::string& table : one.tables()) {
            SCOPED_TRACE(table);
            if (std::find(shared.begin(), shared.end(), table) != shared.end()) {
                EXPECT_EQ(rows_of(one, table, ""), rows_of(all, table, ""));
                continue;
            }
            std::vector<Row> expected = rows_of(one, table, "");
            for (Row& row : expected) {
                ASSERT_EQ(row[0].type, SQLITE_INTEGER);  // trace comes first
                row[0].i = trace;
            }
            EXPECT_EQ(rows_of(all, table, " WHERE trace = " + std::to_string(trace)), expected);
            counted[table] += static_cast<int64_t>(expected.size());
        }
    }
    // And nothing else.
    for (const auto& [table, rows] : counted) {
        EXPECT_EQ(all.integer("SELECT count(*) FROM \"" + table + "\""), rows) << table;
    }
    EXPECT_GT(counted["events"], 4000);
    EXPECT_GT(counted["journeys"], 1000);
}

TEST_F(SqliteFleetTest, AFolderOrAPatternNamesTheTracesInNameOrder) {
    const std::string folder = dir_ + "/traces";
    for (const std::string& args : {quote(folder), quote(folder + "/t*.qmtb"),
                                    quote(folder + "/") + " " + quote(folder + "/t?.qmtb")}) {
        SCOPED_TRACE(args);
        const std::string db_path = dir_ + "/f.db";
        EXPECT_EQ(qm_json("-f sqlite -o " + quote(db_path) + " " + args).status, 65);
        const Database db(db_path);
        const auto paths = db.query("SELECT path FROM traces ORDER BY trace");
        const size_t rounds = args.find("t?.qmtb") != std::string::npos ? 2 : 1;
        ASSERT_EQ(paths.size(), 3 * rounds);
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(paths[i][0].s.substr(paths[i][0].s.size() - 7),
                      "t" + std::to_string(i % 3 + 1) + ".qmtb");
        }
        EXPECT_EQ(db.query("SELECT DISTINCT resolved FROM traces").size(), 3u);
    }
}

}  // namespace
}  // namespace qm::test
