// A prepared SQLite statement that finalizes itself, with the binds the
// database writer needs. Values always go in as parameters, never as text
// spliced into SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::json::formats::sqlite {

class Statement {
  public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    bool valid() const { return stmt_ != nullptr; }

    // Parameters count from 1.
    void null(int i) { sqlite3_bind_null(stmt_, i); }
    void integer(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    // The same bits as a signed integer: how unsigned 64-bit values are kept.
    void unsigned_integer(int i, uint64_t v) { sqlite3_bind_int64(stmt_, i, static_cast<int64_t>(v)); }
    void real(int i, double v);  // a NaN is NULL
    // Text and bytes are not copied: they must stay as they are until run().
    void text(int i, std::string_view v) {
        sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    void blob(int i, std::string_view v) { sqlite3_bind_blob64(stmt_, i, v.data(), v.size(), SQLITE_STATIC); }

    // Runs the statement to its end and resets it for the next binds;
    // false when SQLite failed.
    bool run();

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// An identifier quoted for SQL: "name" with inner quotes doubled.
std::string quote_identifier(std::string_view name);
// A string literal for SQL: 'text' with inner quotes doubled.
std::string quote_literal(std::string_view text);

}  // namespace qm::json::formats::sqlite
