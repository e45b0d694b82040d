/*
 * Feeds SQLite from one background thread. The calling thread fills current_ without a lock;
 * hand_over moves it into queue_ under mutex_, and run takes batches out in order, passes them to
 * apply and puts them emptied into spare_ for reuse. mutex_ guards queue_, spare_, busy_,
 * stopping_ and error_, and changed_ wakes both sides. The first error stays in error_ and makes
 * run skip later batches; callers learn of it through finish or error. Work must be queued from
 * one thread at a time, and a begin_row must be closed by end_row before anything else is queued.
 */
#include "sqlite/sqlite_writer.h"

#include <cmath>

namespace qm::json {

namespace {

// Rows per batch, and batches waiting at most: a few megabytes.
constexpr size_t kBatchCommands = 4096;
// With four batches queued, one being applied and one being filled, at most six exist, as
// hand_over allocates only when spare_ is empty.
constexpr size_t kQueuedBatches = 4;

}  // namespace

SqliteWriter::SqliteWriter(const std::string& path) : current_(std::make_unique<Batch>()) {
    // One connection per thread: no locks inside SQLite, and no global memory
    // statistics (their mutex is taken on every allocation).
    static const bool configured = (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0), true);
    (void)configured;
    // SQLITE_OPEN_NOMUTEX leaves it to this class that no two threads use db_ at once: after the
    // constructor only the writer thread does, until the destructor has joined it.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        fail("cannot create the database");
    }
    // Started even when the open failed: with error_ set the thread just drains the queue, so
    // hand_over does not block for ever.
    thread_ = std::thread([this] { run(); });
}

SqliteWriter::~SqliteWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    // The join comes first because the thread may still be using the statements, and these must be
    // finalized before sqlite3_close, which refuses while any is open.
    thread_.join();
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
}

void SqliteWriter::fail(const char* what) {
    std::lock_guard lock(mutex_);
    if (error_.empty())
        error_ = std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
}

std::string SqliteWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void SqliteWriter::push(Command command) {
    current_->commands.push_back(std::move(command));
    if (current_->commands.size() >= kBatchCommands) hand_over(false);
}

void SqliteWriter::exec(std::string sql) {
    Command c;
    c.kind = Command::Kind::exec;
    c.sql = std::move(sql);
    push(std::move(c));
}

int SqliteWriter::prepare(std::string sql) {
    Command c;
    c.kind = Command::Kind::prepare;
    // Numbered here and not by the thread, so the caller can queue rows at once; the queue's order
    // has the statement prepared before they run.
    c.statement = prepared_++;
    c.sql = std::move(sql);
    const int number = c.statement;
    push(std::move(c));
    return number;
}

void SqliteWriter::begin_row(int statement) {
    Command c;
    c.kind = Command::Kind::row;
    c.statement = statement;
    c.first_cell = current_->cells.size();
    // Bypasses push, whose size check could hand the batch over between this command and its
    // cells; first_cell is an index into this very batch.
    current_->commands.push_back(std::move(c));
}

void SqliteWriter::null() { current_->cells.push_back({}); }

void SqliteWriter::integer(int64_t v) {
    Cell c;
    c.kind = Cell::Kind::integer;
    c.i = v;
    current_->cells.push_back(c);
}

void SqliteWriter::real(double v) {
    // SQLite would keep a NaN as NULL; the text says what it was.
    if (std::isnan(v)) {
        text("NaN");
        return;
    }
    Cell c;
    c.kind = Cell::Kind::real;
    c.d = v;
    current_->cells.push_back(c);
}

void SqliteWriter::text(std::string_view v) {
    Cell c;
    c.kind = Cell::Kind::text;
    // An offset and not a pointer, because bytes may reallocate as later cells append to it.
    c.at = current_->bytes.size();
    c.size = v.size();
    current_->bytes.append(v);
    current_->cells.push_back(c);
}

void SqliteWriter::blob(std::string_view v) {
    text(v);
    current_->cells.back().kind = Cell::Kind::blob;
}

void SqliteWriter::end_row() {
    Command& row = current_->commands.back();
    row.cells = current_->cells.size() - row.first_cell;
    if (current_->commands.size() >= kBatchCommands) hand_over(false);
}

void SqliteWriter::hand_over(bool wait_for_empty) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kQueuedBatches || stopping_; });
    if (!current_->commands.empty()) {
        queue_.push_back(std::move(current_));
        if (!spare_.empty()) {
            current_ = std::move(spare_.back());
            spare_.pop_back();
        } else {
            current_ = std::make_unique<Batch>();
        }
        changed_.notify_all();
    }
    // An empty queue is not enough: run pops a batch before applying it, and busy_ covers that
    // time.
    if (wait_for_empty) changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || stopping_; });
}

bool SqliteWriter::finish() {
    hand_over(true);
    return error().empty();
}

void SqliteWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (stopping_) return;
        std::unique_ptr<Batch> batch = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        const bool failed = !error_.empty();
        lock.unlock();
        // The pop freed a place, so a caller waiting in hand_over can go on while this batch is
        // applied.
        changed_.notify_all();
        // After a failure the rest is passed over: the database is given up.
        if (!failed) apply(*batch);
        batch->clear();
        lock.lock();
        spare_.push_back(std::move(batch));
        busy_ = false;
        changed_.notify_all();
    }
}

void SqliteWriter::apply(const Batch& batch) {
    for (const Command& c : batch.commands) {
        switch (c.kind) {
            case Command::Kind::exec:
                if (sqlite3_exec(db_, c.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                    return fail("cannot write the database");
                }
                break;
            case Command::Kind::prepare: {
                sqlite3_stmt* s = nullptr;
                if (sqlite3_prepare_v2(db_, c.sql.c_str(), static_cast<int>(c.sql.size()), &s, nullptr) !=
                    SQLITE_OK) {
                    return fail("cannot prepare a statement");
                }
                if (statements_.size() <= static_cast<size_t>(c.statement))
                    statements_.resize(c.statement + 1);
                sqlite3_finalize(statements_[c.statement]);
                statements_[c.statement] = s;
                break;
            }
            case Command::Kind::row: {
                sqlite3_stmt* s = statements_[c.statement];
                for (size_t k = 0; k < c.cells; ++k) {
                    const Cell& cell = batch.cells[c.first_cell + k];
                    const int i = static_cast<int>(k + 1);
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
                            // SQLITE_STATIC makes SQLite keep the pointer without copying. The
                            // batch is cleared only after apply, and every parameter is bound anew
                            // before the next step, so no stale pointer is read.
                            sqlite3_bind_text64(s, i, p, cell.size, SQLITE_STATIC, SQLITE_UTF8);
                            break;
                        case Cell::Kind::blob:
                            sqlite3_bind_blob64(s, i, p, cell.size, SQLITE_STATIC);
                            break;
                    }
                }
                // A row gives every parameter; any it leaves out is NULL.
                for (int i = static_cast<int>(c.cells) + 1; i <= sqlite3_bind_parameter_count(s); ++i) {
                    // With 5 parameters and 3 cells, i runs over 4 and 5; without this they would
                    // keep the previous row's values.
                    sqlite3_bind_null(s, i);
                }
                const int rc = sqlite3_step(s);
                sqlite3_reset(s);
                if (rc != SQLITE_DONE) return fail("cannot insert a row");
                break;
            }
        }
    }
}

}  // namespace qm::json
