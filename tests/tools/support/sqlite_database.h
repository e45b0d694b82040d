// A database that qm-json wrote, opened read-only for a test: rows as SQLite
// hands them back, and whole tables to compare.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qm::test {

// A value as SQLite hands it back.
struct Cell {
    int type = SQLITE_NULL;
    int64_t i = 0;
    double d = 0;
    std::string s;  // text or blob

    // By what SQLite holds: the integer, the real, the text or bytes.
    bool operator==(const Cell& o) const {
        if (type != o.type) return false;
        switch (type) {
            case SQLITE_INTEGER:
                return i == o.i;
            case SQLITE_FLOAT:
                return d == o.d;
            case SQLITE_NULL:
                return true;
            default:
                return s == o.s;
        }
    }
};
using Row = std::vector<Cell>;

inline void PrintTo(const Cell& c, std::ostream* os) {
    switch (c.type) {
        case SQLITE_INTEGER:
            *os << c.i;
            break;
        case SQLITE_FLOAT:
            *os << c.d;
            break;
        case SQLITE_NULL:
            *os << "NULL";
            break;
        default:
            *os << (c.type == SQLITE_BLOB ? "x'" : "'") << c.s << "'";
    }
}

class Database {
  public:
    explicit Database(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
    }
    ~Database() { sqlite3_close(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The rows of sql; a statement that does not prepare fails the test,
    // unless `error` takes its message.
    std::vector<Row> query(const std::string& sql, std::string* error = nullptr) const {
        std::vector<Row> rows;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            if (error != nullptr) {
                *error = sqlite3_errmsg(db_);
            } else {
                ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            }
            return rows;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                Cell cell;
                cell.type = sqlite3_column_type(stmt, c);
                cell.i = sqlite3_column_int64(stmt, c);
                cell.d = sqlite3_column_double(stmt, c);
                if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) {
                    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
                    cell.s.assign(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
                }
                row.push_back(std::move(cell));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    // The first value of the first row as text, "<none>" without one.
    std::string text(const std::string& sql) const {
        const auto rows = query(sql);
        return rows.empty() || rows[0].empty() ? std::string("<none>") : rows[0][0].s;
    }
    int64_t integer(const std::string& sql) const {
        const auto rows = query(sql);
        return rows.empty() || rows[0].empty() ? -1 : rows[0][0].i;
    }

    // The tables and views, without SQLite's own.
    std::vector<std::string> tables() const {
        std::vector<std::string> names;
        for (const Row& r :
             query("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT "
                   "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name")) {
            names.push_back(r[0].s);
        }
        return names;
    }

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace qm::test
