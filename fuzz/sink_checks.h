// What the timeline's consumers must make of any trace under any rules: one
// trace converted with the castrelay plug-in into the chrome timeline, flat
// JSON Lines, the html report's figures or an SQLite database, each checked
// as its reader would take it. A failed check prints what failed and aborts,
// so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <span>

#include "qm-json/engine/plugin_set.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::fuzz {

// The castrelay plug-in, loaded once for the process.
const json::engine::PluginSet& castrelay_plugins();

// The text formats and the page. rules may be null (no description); target
// names the fuzz target in messages.
void check_sinks(std::span<const uint8_t> trace, const json::records::TimelineRules* rules,
                 const char* target);

// The database: one the sink says it wrote must open, pass SQLite's
// integrity check and hold every occurrence. It creates the tables of every
// event the description names however few occur, so it costs many times the
// rest.
void check_database(std::span<const uint8_t> trace, const json::records::TimelineRules* rules,
                    const char* target);

}  // namespace qm::fuzz
