// An event name made ready for output once and reused for each of its
// occurrences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::json::records {

struct EventRule;

struct EventName {
    std::string_view text;            // as the trace announced it
    std::string_view short_name;      // without its first path element, the provider
    std::string json;                 // the name as a JSON string
    std::string category;             // first path element, as a JSON string
    size_t slot = 0;                  // what the sink's add_name gave for it
    const EventRule* rule = nullptr;  // its timeline rule, when a description names it
};
EventName make_event_name(std::string_view name);
// The name without its first path element: "/castrelay/audio_flush" gives
// "audio_flush".
std::string_view short_name_of(std::string_view name);

}  // namespace qm::json::records
