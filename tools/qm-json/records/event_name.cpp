/*
 * Splits an event name at the first slash after an optional leading one and renders its JSON
 * strings.
 */
#include "qm-json/records/event_name.h"

#include "qm-json/output/json_text.h"

namespace qm::json::records {

std::string_view short_name_of(std::string_view name) {
    std::string_view rest = name;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const size_t slash = rest.find('/');
    return slash == std::string_view::npos ? rest : rest.substr(slash + 1);
}

EventName make_event_name(std::string_view name) {
    EventName n;
    // text and short_name only view the caller's characters, which must outlive the result.
    n.text = name;
    n.short_name = short_name_of(name);
    output::append_json_string(n.json, name);
    std::string_view cat = name;
    if (!cat.empty() && cat.front() == '/') cat.remove_prefix(1);
    // Without a slash the whole rest is kept; "/" leaves nothing and becomes "event".
    cat = cat.substr(0, cat.find('/'));
    output::append_json_string(n.category, cat.empty() ? std::string_view("event") : cat);
    return n;
}

}  // namespace qm::json::records
