/*
 * Carries one prepared statement from preparing through binding and a single step to finalizing,
 * and quotes the names and literals that SQL cannot take as parameters.
 */
#include "qm-json/formats/sqlite/sqlite_statement.h"

#include <utility>

namespace qm::json::formats::sqlite {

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

void Statement::real(int i, double v) { sqlite3_bind_double(stmt_, i, v); }

bool Statement::run() {
    // One step is enough for a statement without results; a first row counts as success too.
    // Clearing the bindings lets go of text the caller may free next, and a parameter not bound
    // again is NULL.
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

namespace {

// text between two marks, each mark inside it doubled: SQL's own escape.
std::string quoted(std::string_view text, char mark) {
    std::string q(1, mark);
    for (char c : text) {
        q += c;
        if (c == mark) q += mark;
    }
    return q + mark;
}

}  // namespace

std::string quote_identifier(std::string_view name) { return quoted(name, '"'); }

std::string quote_literal(std::string_view text) { return quoted(text, '\''); }

}  // namespace qm::json::formats::sqlite
