// One trace into the part files of its database, as the trace streams
// through: the thread that converts the trace counts each name's
// occurrences and hands each record's text on, to the thread that writes the
// occurrences (OccurrenceRows), to the one that runs the timeline
// (TimelineRows) and to the writer of its event's table (EventRows), each
// part file written by a thread of its own.
// The parts are joined into the database once the trace is through
// (DatabaseBuilder).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "qm-json/engine/event_sink.h"
#include "qm-json/formats/sqlite/batch_pipe.h"
#include "qm-json/formats/sqlite/occurrence_rows.h"
#include "qm-json/formats/sqlite/sqlite_writer.h"
#include "qm-json/formats/sqlite/trace_summary.h"
#include "qm-json/records/record_reader.h"

namespace qm::json::formats::sqlite {

class TraceLoader final : public engine::EventSink {
  public:
    struct Setup {
        int64_t trace = 1;
        std::vector<std::string> parts;  // Parts::kCount paths, each empty or not there yet
        const records::TimelineRules* rules = nullptr;
        bool with_json = false;
        std::atomic<bool>* failed = nullptr;  // raised by the first write that fails
    };

    explicit TraceLoader(Setup setup);
    ~TraceLoader() override;

    void begin() override;
    void trace_start(uint64_t timestamp) override;
    size_t add_name(const records::EventName& name) override;
    void decoded(const engine::Occurrence& occ, const records::RecordJson& record) override;
    // The database parses the records' text on threads of its own.
    records::RecordNeeds record_needs() const override { return {.fields = false, .text = true}; }
    void undecoded(const engine::Occurrence& occ, std::string_view reason) override;
    void end() override;

    // Writes what is left, commits the parts and closes them; the summary of
    // the trace, whose fault is where reading stopped (empty: it did not).
    // False when SQLite failed: error() says why.
    bool close(std::string_view fault, TraceSummary& summary);
    const std::string& error() const { return error_; }

  private:
    struct Command {
        enum class Kind : uint8_t { start, decoded, undecoded, finish };
        Kind kind = Kind::decoded;
        uint32_t id = 0;
        const LoadedName* name = nullptr;
        uint64_t seq = 0;
        uint64_t timestamp = 0;
        size_t at = 0;  // the record's JSON text, or the payload
        size_t size = 0;
        size_t reason_at = 0;
        size_t reason_size = 0;
    };

    void apply_occurrences(const Batch<Command>& batch);
    void apply_timeline(const Batch<Command>& batch);
    void counted(uint64_t timestamp);
    // c, with its text (and reason) kept in the pipe's batch.
    static void send(BatchPipe<Command>& to, Command c, std::string_view text, std::string_view reason = {});

    Setup setup_;
    std::vector<std::unique_ptr<SqliteWriter>> parts_;
    std::unique_ptr<OccurrenceRows> occurrence_rows_;
    std::unique_ptr<TimelineRows> timeline_rows_;
    // To each of the above, on a thread of its own.
    std::unique_ptr<BatchPipe<Command>> to_occurrences_;
    std::unique_ptr<BatchPipe<Command>> to_timeline_;
    std::vector<std::unique_ptr<LoadedName>> names_;
    records::RecordReader render_;
    std::optional<uint64_t> start_;
    std::optional<uint64_t> last_timestamp_;
    uint64_t occurrences_ = 0;
    uint64_t unannounced_ = 0;
    bool monotonic_ = true;
    bool closed_ = false;
    std::string error_;
};

}  // namespace qm::json::formats::sqlite
