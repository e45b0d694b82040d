// One SQLite database written by a thread of its own. The converter queues
// statements and rows in batches and goes on converting while the writer
// inserts them, so that building rows and SQLite's own work overlap, and two
// writers can fill two databases at once. The queue is bounded: memory stays
// within a few batches whatever the trace's length.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qm::json {

class SqliteWriter {
  public:
    // Opens (creates) the database at path; error() says when that failed.
    explicit SqliteWriter(const std::string& path);
    SqliteWriter(const SqliteWriter&) = delete;
    SqliteWriter& operator=(const SqliteWriter&) = delete;
    // Stops the thread and closes the database without committing.
    ~SqliteWriter();

    // SQL run as it stands (no parameters).
    void exec(std::string sql);
    // A statement with parameters, used by its number from then on.
    int prepare(std::string sql);

    // One row for statement `statement`: the values in parameter order,
    // then end_row. Text and bytes are copied.
    void begin_row(int statement);
    void null();
    void integer(int64_t v);
    // The same 64 bits as a signed integer: how unsigned values are kept.
    void unsigned_integer(uint64_t v) { integer(static_cast<int64_t>(v)); }
    void real(double v);  // a NaN goes in as the text 'NaN'
    void text(std::string_view v);
    void blob(std::string_view v);
    void end_row();

    // Runs everything queued and waits for it; false when anything failed.
    bool finish();
    // The first failure, "what: SQLite's message".
    std::string error() const;

  private:
    struct Cell {
        enum class Kind : uint8_t { null, integer, real, text, blob };
        Kind kind = Kind::null;
        int64_t i = 0;
        double d = 0;
        size_t at = 0;  // text or bytes in Batch::bytes
        size_t size = 0;
    };
    struct Command {
        enum class Kind : uint8_t { exec, prepare, row };
        Kind kind = Kind::row;
        int statement = 0;
        size_t first_cell = 0;
        size_t cells = 0;
        std::string sql;
    };
    struct Batch {
        std::vector<Command> commands;
        std::vector<Cell> cells;
        std::string bytes;
        void clear() {
            commands.clear();
            cells.clear();
            bytes.clear();
        }
    };

    void push(Command command);
    void hand_over(bool wait_for_empty);
    void run();
    void apply(const Batch& batch);
    void fail(const char* what);

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;  // used by the thread only
    int prepared_ = 0;                       // statements numbered so far

    std::unique_ptr<Batch> current_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> queue_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool busy_ = false;
    bool stopping_ = false;
    std::string error_;
    std::thread thread_;
};

}  // namespace qm::json
