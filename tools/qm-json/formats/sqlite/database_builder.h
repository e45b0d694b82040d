// The database itself, made from the part files of its traces once each is
// through, trace after trace in the order given: the event tables named
// (unique as SQLite compares names) and made as their events come, each
// part's rows copied in whole, then the small tables, the views and the
// indexes that a query needs, all before the file takes the target's name.
// With a single trace the database is that trace's occurrences part, which
// needs no copy.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qm-json/formats/format_output.h"
#include "qm-json/formats/sqlite/trace_summary.h"
#include "qm-json/formats/sqlite/unique_names.h"

namespace qm::json::formats::sqlite {

class DatabaseBuilder {
  public:
    // The database at path: an empty file, or (in_place) the first trace's
    // occurrences part.
    DatabaseBuilder(std::string path, bool in_place, const Settings& settings);
    DatabaseBuilder(const DatabaseBuilder&) = delete;
    DatabaseBuilder& operator=(const DatabaseBuilder&) = delete;
    ~DatabaseBuilder();

    // The next trace's rows; false when SQLite failed (error() says why).
    bool add(const TraceSummary& trace);
    // The views, the indexes and what describes the tables; commits.
    bool finish();
    const std::string& error() const { return error_; }

  private:
    struct EventTable {
        std::string name;   // the table's
        std::string event;  // the full event name
        const records::EventRule* rule = nullptr;
        TableLayout layout;
    };

    bool open();
    bool exec(const std::string& sql);
    bool fail(const std::string& what);
    EventTable& table_for(const std::string& event, const records::EventRule* rule, const TableLayout* seen);
    bool create(EventTable& t);
    bool widen(EventTable& t, const TableLayout& part);
    bool copy(const EventTable& t, const TableLayout& part, const std::string& from);
    void document_table(const EventTable& t, size_t from);
    bool write_trace_rows(const TraceSummary& trace);
    bool write_labels_and_kinds();
    bool write_own_columns();
    std::string counters_view() const;

    std::string path_;
    bool in_place_;
    const Settings& settings_;
    sqlite3* db_ = nullptr;
    bool opened_ = false;
    std::string error_;
    UniqueNames table_names_;
    std::vector<std::unique_ptr<EventTable>> tables_;  // in the order made
    std::map<std::string, EventTable*> by_event_;
    bool any_clock_back_ = false;
    size_t traces_ = 0;
};

}  // namespace qm::json::formats::sqlite
