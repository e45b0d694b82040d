/*
 * Turns calls from the converting thread into commands, queues them in batches and applies them to
 * one SQLite connection on the pipe's thread. A row's values travel as cells in the same batch as
 * its command, and their text as offsets into the batch's bytes. When a batch is applied,
 * neighbouring rows are grouped by table and inserted several at a time, while any other command
 * runs alone at its place in the queue. An insert or event table must therefore be queued before
 * its first row, and finish() comes after the last.
 */
#include "qm-json/formats/sqlite/sqlite_writer.h"

namespace qm::json::formats::sqlite {

namespace {

// Rows between two commits: each commit writes the pages filled since the
// last, so that a write that fails (a full disk) shows within a few.
constexpr uint64_t kRowsPerCommit = 32768;

}  // namespace

SqliteWriter::SqliteWriter(const std::string& path, const FileSetup& setup, std::atomic<bool>& failed)
    : failed_(failed) {
    // One connection per thread: no locks inside SQLite, and no global memory
    // statistics (their mutex is taken on every allocation).
    static const bool configured = (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0), true);
    (void)configured;
    // SQLite does no locking of its own on this connection: while rows are being queued, only the
    // pipe's thread may touch db_.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // Set before the pipe exists, so that its thread passes over every command instead of
        // using a connection that did not open.
        broken_ = true;
        fail("cannot create the database");
    }
    events_ = std::make_unique<EventRows>(db_, setup.trace);
    pipe_ = std::make_unique<BatchPipe<Command>>([this](const Batch<Command>& b) { apply(b); });
    // The file only takes the target's name once complete, so no journal is
    // needed to survive a crash.
    exec("PRAGMA page_size = " + std::to_string(FileSetup::kPageSize) +
         "; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
         "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -" +
         std::to_string(FileSetup::kCacheKib) + "; BEGIN");
}

SqliteWriter::~SqliteWriter() {
    // The thread uses the statements, the event tables and the connection, so it ends first.
    // Everything prepared is finalized before sqlite3_close, which refuses to close a connection
    // that still has statements.
    pipe_.reset();
    for (const Insert& i : inserts_) {
        sqlite3_finalize(i.one);
        sqlite3_finalize(i.many);
    }
    events_.reset();
    sqlite3_close(db_);
}

void SqliteWriter::fail(const char* what) {
    {
        std::lock_guard lock(mutex_);
        // Later failures are often only results of the first, so the first message stays. The flag
        // raised below is shared with the other writers, which then pass over their work as well.
        if (error_.empty()) {
            error_ = std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
        }
    }
    failed_.store(true, std::memory_order_relaxed);
}

std::string SqliteWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void SqliteWriter::exec(std::string sql) {
    Command c;
    c.kind = Command::Kind::exec;
    c.sql = std::move(sql);
    pipe_->push(std::move(c));
}

int SqliteWriter::insert_into(std::string table, int columns) {
    Command c;
    c.kind = Command::Kind::insert;
    // The number is given out here, before the thread has prepared anything. Queue order makes it
    // good: the insert is applied ahead of any row that names it.
    c.statement = prepared_++;
    c.cells = static_cast<size_t>(columns);
    c.sql = std::move(table);
    const int number = c.statement;
    pipe_->push(std::move(c));
    return number;
}

void SqliteWriter::counted() {
    // Ends the transaction begun in the constructor, or by the last such commit, and opens the
    // next, so that finish() has one to commit. The commit is queued right behind row 32768, 65536
    // and so on.
    if (++rows_ % kRowsPerCommit == 0) exec("COMMIT; BEGIN");
}

void SqliteWriter::begin_row(int statement) {
    row_.kind = Command::Kind::row;
    row_.statement = statement;
    // An index into the batch now being filled, so the row's values and its end_row must all meet
    // this same batch.
    row_.first_cell = batch().cells.size();
}

void SqliteWriter::null() { batch().cells.emplace_back(); }

void SqliteWriter::integer(int64_t v) {
    Cell c;
    c.kind = Cell::Kind::integer;
    c.i = v;
    batch().cells.push_back(c);
}

void SqliteWriter::real(double v) {
    Cell c;
    c.kind = Cell::Kind::real;
    c.d = v;
    batch().cells.push_back(c);
}

void SqliteWriter::text(std::string_view v) {
    Cell c;
    c.kind = Cell::Kind::text;
    c.size = v.size();
    c.at = batch().keep(v);
    batch().cells.push_back(c);
}

void SqliteWriter::blob(std::string_view v) {
    // The bytes are kept just as for text; only the kind differs, which later selects the bind.
    text(v);
    batch().cells.back().kind = Cell::Kind::blob;
}

void SqliteWriter::end_row() {
    // The cells are in the batch being filled: the command goes with them.
    row_.cells = batch().cells.size() - row_.first_cell;
    pipe_->push(row_);
    counted();
}

void SqliteWriter::define_table(size_t slot, const records::EventRule* rule) {
    Command c;
    c.kind = Command::Kind::define;
    c.slot = slot;
    c.rule = rule;
    pipe_->push(std::move(c));
}

void SqliteWriter::event_row(size_t slot, uint64_t seq, std::string_view json) {
    Command c;
    c.kind = Command::Kind::event;
    c.slot = slot;
    c.seq = seq;
    c.size = json.size();
    c.at = batch().keep(json);
    pipe_->push(std::move(c));
    counted();
}

bool SqliteWriter::finish() {
    // Queued behind all the rows, so that once the pipe is drained they have been either committed
    // or passed over after a failure.
    exec("COMMIT");
    pipe_->drain();
    return error().empty();
}

void SqliteWriter::apply(const Batch<Command>& batch) {
    // After a failure anywhere the rest is passed over: the database is given up.
    const std::vector<Command>& commands = batch.commands;
    for (size_t i = 0; i < commands.size();) {
        // broken_ tells of this file, failed_ of the whole run. Relaxed order is enough because
        // the flag only cuts work short and guards no other data.
        if (broken_ || failed_.load(std::memory_order_relaxed)) return;
        const auto rows = [&](size_t k) {
            return commands[k].kind == Command::Kind::row || commands[k].kind == Command::Kind::event;
        };
        // Finds the longest run of rows from i. For exec, row, event, define the loop applies the
        // exec alone, the two rows together, then the define alone, so no row crosses a command it
        // may depend on.
        size_t end = i;
        while (end < commands.size() && rows(end)) ++end;
        const bool ok = end > i ? apply_rows(batch, i, end) : apply_one(commands[i]);
        if (!ok) broken_ = true;
        i = end > i ? end : i + 1;
    }
}

bool SqliteWriter::apply_one(const Command& c) {
    switch (c.kind) {
        case Command::Kind::exec:
            if (sqlite3_exec(db_, c.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                fail("cannot write the database");
                return false;
            }
            return true;
        case Command::Kind::insert: {
            const int columns = static_cast<int>(c.cells);
            // For three columns this gives "(?, ?, ?)"; the larger statement repeats that group
            // once per row, separated by commas.
            std::string row = "(";
            for (int k = 0; k < columns; ++k) row += k == 0 ? "?" : ", ?";
            row += ")";
            const std::string one = "INSERT INTO " + c.sql + " VALUES " + row;
            std::string many = one;
            for (size_t r = 1; r < EventRows::kRowsPerInsert; ++r) many += ", " + row;
            Insert in;
            in.columns = columns;
            if (sqlite3_prepare_v2(db_, one.c_str(), static_cast<int>(one.size()), &in.one, nullptr) !=
                    SQLITE_OK ||
                sqlite3_prepare_v2(db_, many.c_str(), static_cast<int>(many.size()), &in.many, nullptr) !=
                    SQLITE_OK) {
                // The second prepare may fail after the first succeeded, and the destructor only
                // knows statements stored in inserts_. Finalizing a null statement does nothing.
                sqlite3_finalize(in.one);
                fail("cannot prepare a statement");
                return false;
            }
            if (inserts_.size() <= static_cast<size_t>(c.statement)) inserts_.resize(c.statement + 1);
            inserts_[c.statement] = in;
            return true;
        }
        case Command::Kind::define:
            events_->define(c.slot, c.rule);
            return true;
        case Command::Kind::row:
        case Command::Kind::event:
            break;
    }
    return true;
}

// The rows of each table keep their order; tables are independent, so that
// the rows of one may go in together.
bool SqliteWriter::apply_rows(const Batch<Command>& batch, size_t begin, size_t end) {
    std::vector<int64_t> keys;  // by group: the statement, or -1 - slot
    size_t used = 0;
    for (size_t i = begin; i < end; ++i) {
        const Command& c = batch.commands[i];
        // Statements keep their numbers from 0 up and slots go below zero: slot 0 becomes -1, slot
        // 2 becomes -3. The two kinds never share a group.
        const int64_t key = c.kind == Command::Kind::row ? c.statement : -1 - static_cast<int64_t>(c.slot);
        size_t g = 0;
        while (g < used && keys[g] != key) ++g;
        if (g == used) {
            keys.push_back(key);
            // Groups are cleared rather than dropped, so their memory serves the next run; only
            // the first `used` of them belong to this one.
            if (groups_.size() <= used) groups_.emplace_back();
            groups_[used++].clear();
        }
        groups_[g].push_back(i);
    }
    for (size_t g = 0; g < used; ++g) {
        const bool ok = keys[g] >= 0 ? insert_rows(batch, groups_[g]) : insert_records(batch, groups_[g]);
        if (!ok) return false;
    }
    return true;
}

bool SqliteWriter::insert_rows(const Batch<Command>& batch, const std::vector<size_t>& rows) {
    const Insert& in = inserts_[batch.commands[rows.front()].statement];
    constexpr size_t kMany = EventRows::kRowsPerInsert;
    for (size_t first = 0; first < rows.size();) {
        // Full groups first, then the rest one by one: if kRowsPerInsert were 8, 19 rows would
        // take two large inserts and three single ones.
        const size_t n = rows.size() - first >= kMany ? kMany : 1;
        sqlite3_stmt* s = n == kMany ? in.many : in.one;
        for (size_t r = 0; r < n; ++r) {
            const Command& c = batch.commands[rows[first + r]];
            const int base = static_cast<int>(r) * in.columns;
            for (size_t k = 0; k < static_cast<size_t>(in.columns); ++k) {
                // Parameters count from 1 across all rows of the statement: with three columns,
                // the first value of the second row is parameter 4.
                const int i = base + static_cast<int>(k) + 1;
                // A row with too few values is filled up with NULL. Bindings survive
                // sqlite3_reset, so a parameter left out here would keep the value of an earlier
                // row.
                if (k >= c.cells) {
                    sqlite3_bind_null(s, i);
                    continue;
                }
                const Cell& cell = batch.cells[c.first_cell + k];
                const char* p = batch.bytes.data() + cell.at;
                switch (cell.kind) {
                    case Cell::Kind::null:
                        sqlite3_bind_null(s, i);
                        break;
                    case Cell::Kind::integer:
                        sqlite3_bind_int64(s, i, cell.i);
                        break;
                    case Cell::Kind::real:
                        sqlite3_bind_double(s, i, cell.d);
                        break;
                    case Cell::Kind::text:
                        // SQLite gets a pointer into the batch and makes no copy; the batch
                        // outlives the step below.
                        sqlite3_bind_text64(s, i, p, cell.size, SQLITE_STATIC, SQLITE_UTF8);
                        break;
                    case Cell::Kind::blob:
                        sqlite3_bind_blob64(s, i, p, cell.size, SQLITE_STATIC);
                        break;
                }
            }
        }
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) {
            fail("cannot insert a row");
            return false;
        }
        first += n;
    }
    return true;
}

bool SqliteWriter::insert_records(const Batch<Command>& batch, const std::vector<size_t>& records) {
    // The group's key came from the slot, so all these records belong to one event table. Their
    // JSON is viewed in the batch, not copied, and the views hold only while this batch is
    // applied.
    records_.clear();
    for (const size_t i : records) {
        const Command& c = batch.commands[i];
        records_.push_back({c.seq, batch.bytes_at(c.at, c.size)});
    }
    if (!events_->insert(batch.commands[records.front()].slot, records_)) {
        fail("cannot insert a row");
        return false;
    }
    return true;
}

}  // namespace qm::json::formats::sqlite
