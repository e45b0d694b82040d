// One file of a database being written, by a thread of its own: the
// converter queues statements and rows in batches and goes on while the
// writer inserts them, so that several writers fill several files at once.
// A writer commits every few thousand rows, so that a full disk shows at
// once rather than when the last page leaves the cache, and after any
// failure it passes over the rest and raises the run's flag: converting
// further is wasted work.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qm-json/formats/sqlite/batch_pipe.h"
#include "qm-json/formats/sqlite/event_rows.h"

namespace qm::json::formats::sqlite {

// How every file of a database is set up: no journal (the file only takes
// its name once complete), no syncs, its pages and caches. Pages of 4 KiB:
// larger ones write no faster here, and every table takes one at least. A
// part's rows only ever go at the end of their tables, which needs few
// pages at hand; joining the parts and making an index by time take more.
struct FileSetup {
    static constexpr int kPageSize = 4096;
    static constexpr int kCacheKib = 2048;
    static constexpr int kDatabaseCacheKib = 32768;
    int64_t trace = 1;  // the "trace" value of the event tables' rows
};

class SqliteWriter {
  public:
    // Creates (opens) the database at path; a failure shows in error().
    SqliteWriter(const std::string& path, const FileSetup& setup, std::atomic<bool>& failed);
    SqliteWriter(const SqliteWriter&) = delete;
    SqliteWriter& operator=(const SqliteWriter&) = delete;
    // Stops the thread and closes the file without committing.
    ~SqliteWriter();

    // SQL run as it stands (no parameters).
    void exec(std::string sql);
    // An INSERT of a row of `columns` values into table, used by its number
    // from then on. Rows of one insert may go in several at a time, and
    // before rows of other tables queued with them.
    int insert_into(std::string table, int columns);

    // One row for a statement: the values in parameter order, then end_row.
    // Text and bytes are copied.
    void begin_row(int statement);
    void null();
    void integer(int64_t v);
    // The same 64 bits as a signed integer: how unsigned values are kept.
    void unsigned_integer(uint64_t v) { integer(static_cast<int64_t>(v)); }
    void real(double v);
    void text(std::string_view v);
    void blob(std::string_view v);
    void end_row();

    // An event table (EventRows::part_table(slot)) for the rule's event, and
    // one record of it as JSON text.
    void define_table(size_t slot, const records::EventRule* rule);
    void event_row(size_t slot, uint64_t seq, std::string_view json);

    // Commits what is queued and waits for it; false when anything failed.
    bool finish();
    // The first failure, "what: SQLite's message".
    std::string error() const;
    // The event tables, once finish() returned.
    const EventRows& event_rows() const { return *events_; }

  private:
    struct Command {
        enum class Kind : uint8_t { exec, insert, row, define, event };
        Kind kind = Kind::row;
        int statement = 0;      // insert, row: the insert's number
        size_t first_cell = 0;  // row: its values in the batch's cells
        size_t cells = 0;       // row: how many; insert: the table's columns
        size_t slot = 0;        // define, event: the event table's slot
        uint64_t seq = 0;       // event
        size_t at = 0;          // event: the record's JSON text in the batch's bytes
        size_t size = 0;
        const records::EventRule* rule = nullptr;  // define
        std::string sql;                           // exec: the SQL; insert: the table
    };

    // A prepared insert, for one row and for EventRows::kRowsPerInsert.
    struct Insert {
        int columns = 0;
        sqlite3_stmt* one = nullptr;
        sqlite3_stmt* many = nullptr;
    };

    void counted();
    Batch<Command>& batch() { return pipe_->current(); }
    void apply(const Batch<Command>& batch);
    bool apply_one(const Command& c);
    // Rows and records between two other commands, table by table.
    bool apply_rows(const Batch<Command>& batch, size_t begin, size_t end);
    bool insert_rows(const Batch<Command>& batch, const std::vector<size_t>& rows);
    bool insert_records(const Batch<Command>& batch, const std::vector<size_t>& records);
    void fail(const char* what);

    sqlite3* db_ = nullptr;
    std::atomic<bool>& failed_;
    std::unique_ptr<EventRows> events_;
    // The thread's own.
    std::vector<Insert> inserts_;
    std::vector<std::vector<size_t>> groups_;
    std::vector<EventRecord> records_;
    int prepared_ = 0;  // inserts numbered so far
    uint64_t rows_ = 0;
    Command row_;  // the row being filled
    mutable std::mutex mutex_;
    std::string error_;
    bool broken_ = false;  // the thread's: this file failed
    std::unique_ptr<BatchPipe<Command>> pipe_;
};

}  // namespace qm::json::formats::sqlite
