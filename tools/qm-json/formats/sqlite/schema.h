// The database's own tables and views, as SQL, and what the "columns" table
// says of their columns. Every table and view has a "trace" column: the
// trace's number in "traces", so that a fleet of traces shares one
// database; docs/sqlite.md describes them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm-json/formats/sqlite/event_rows.h"

namespace qm::json::formats::sqlite::schema {

// The names of the database's own tables and views: no event table takes one.
std::span<const std::string_view> own_names();

// Tables written while a trace is converted, in its parts and in the database.
std::string occurrences_table(bool with_json);
extern const char* const kJourneySteps;
extern const char* const kSlices;
// An event's table.
std::string event_table(std::string_view name, const TableLayout& layout);

// Tables and views written once every trace is in.
extern const char* const kSmallTables;
std::string events_view(bool with_json);
extern const char* const kJourneysView;
// Only for traces whose clock goes back: else seq order is time order.
extern const char* const kTimeIndex;

// A row of the "columns" table for one of the database's own columns.
struct OwnColumn {
    const char* table;
    const char* column;
    const char* type;
    const char* unit;
    const char* description;
};
std::vector<OwnColumn> own_columns(bool with_json);

}  // namespace qm::json::formats::sqlite::schema
