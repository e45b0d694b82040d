/*
 * Wraps one prepared SQLite statement for repeated binding and running, and builds quoted SQL
 * text. The object owns stmt_, and null marks a failed prepare or a moved-from object; as
 * sqlite3_finalize ignores null, the destructor and move assignment need no check.
 */
#include "sqlite_statement.h"

#include <cmath>
#include <utility>

namespace qm::json {

Statement::Statement(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        stmt_ = nullptr;
    }
}

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::real(int i, double v) {
    // SQLite would keep a NaN as NULL; the text says what it was.
    if (std::isnan(v)) {
        text(i, "NaN");
    } else {
        sqlite3_bind_double(stmt_, i, v);
    }
}

bool Statement::run() {
    const int rc = sqlite3_step(stmt_);
    // A first result row counts as success and is dropped here. The reset keeps the bindings, so
    // they are cleared separately and a parameter left unbound next time is NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

std::string quote_identifier(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"') q += '"';
    }
    return q + "\"";
}

std::string quote_literal(std::string_view text) {
    std::string q = "'";
    for (char c : text) {
        q += c;
        if (c == '\'') q += '\'';
    }
    return q + "'";
}

}  // namespace qm::json
