// One SQLite database per trace: every occurrence in "events", each event's
// fields in a table of its own named by the event's short name, the timeline's
// slices, counters and journeys, and a "columns" table that says what each
// column holds. Written in one transaction with prepared statements while the
// trace streams through; docs/sqlite.md describes the tables.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "event_sink.h"
#include "fast_stream.h"
#include "sqlite/sqlite_statement.h"
#include "sqlite/sqlite_writer.h"
#include "text_buffer.h"
#include "timeline/flat_record.h"
#include "timeline/record_text.h"
#include "timeline/timeline.h"

namespace qm::json {

class SqliteSink final : public EventSink, private TimelineListener {
  public:
    // Creates the database at path, which must not hold one yet, and a
    // second one at path + ".side" while it is written.
    SqliteSink(const std::string& path, const TimelineRules* rules, std::string source_name);
    ~SqliteSink() override;

    void begin() override;
    void trace_start(uint64_t timestamp) override { start_ = timestamp; }
    size_t add_name(const EventName& name) override;
    void decoded(const Occurrence& occ, const RecordJson& record) override;
    void undecoded(const Occurrence& occ, std::string_view reason) override;
    void end() override;

    // Records whether the trace was read to its end (fault empty) or where
    // it stopped, commits and closes the database. False when SQLite failed
    // at any point; error() says why.
    bool close(std::string_view fault);
    const std::string& error() const { return error_; }
    bool ok() const;

  private:
    struct EventTable {
        std::string table;
        std::string name;  // the full event name
        const EventRule* rule = nullptr;
        std::vector<std::string> columns;  // field paths, in column order
        std::vector<std::string> types;
        int insert = 0;        // its statement in the second database
        uint64_t name_id = 0;  // event_names.event, once the name occurred
    };

    // TimelineListener
    void process(uint32_t process, std::optional<uint64_t> session) override;
    void thread(const Track&) override {}
    void instant(const Track& track, const TimelinePoint& point, std::string_view unmatched) override;
    void slice(const SliceSpan& span) override;
    // Counter samples are a view over the event tables.
    void counter(const Track&, const TimelinePoint&, std::string_view, const Number&) override {}
    void journey_step(const Track& track, const TimelinePoint& point, const JourneyPoint& step) override;
    void undecoded(const Track&, const TimelinePoint&) override {}

    void both(const std::string& sql);
    void create_schema();
    void create_counters_view();
    void write_labels();
    size_t table_for(const std::string& name, const EventRule* rule);
    void add_columns(EventTable& t, const std::vector<FieldType>& fields);
    void prepare_insert(EventTable& t);
    void insert_fields(EventTable& t, uint64_t seq);
    void insert_event(const Occurrence& occ, const std::string* json, std::optional<uint64_t> session,
                      std::string_view reason);
    double seconds(uint64_t timestamp) const;
    std::optional<uint64_t> session_of(const Track& track) const;
    void put_session(const Track& track);
    std::string_view stage_name(const Track& track) const;
    void document(const std::string& table, const std::string& column, const std::string& type,
                  const std::string& storage, const std::string& unit, const std::string& description);

    std::string path_;
    std::string side_path_;
    const TimelineRules* rules_;
    std::string source_;
    std::unique_ptr<SqliteWriter> main_;  // occurrences, names, slices, the views
    std::unique_ptr<SqliteWriter> side_;  // the event tables and the journeys
    std::string error_;
    bool closed_ = false;
    std::optional<uint64_t> start_;
    uint64_t last_timestamp_ = 0;

    Timeline timeline_;
    RecordText record_;
    std::vector<FlatValue> flat_;
    std::span<const FlatValue> row_;  // the current record's values, in flat_

    std::vector<std::unique_ptr<EventTable>> tables_;
    std::unordered_map<std::string, size_t> table_by_event_;
    std::unordered_map<std::string, size_t> used_table_names_;
    std::unordered_map<uint32_t, uint64_t> sessions_;  // process -> session

    int insert_event_ = 0;
    int insert_name_ = 0;
    int insert_slice_ = 0;
    int insert_column_ = 0;
    int insert_journey_ = 0;
    uint64_t rows_ = 0;
    uint64_t names_seen_ = 0;
};

}  // namespace qm::json
