#include "event_sink.h"

#include "json_text.h"

namespace qm::json {

EventName make_event_name(std::string_view name) {
    EventName n;
    n.text = name;
    std::string_view rest = name;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const size_t slash = rest.find('/');
    n.short_name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    append_json_string(n.json, name);
    std::string_view cat = name;
    if (!cat.empty() && cat.front() == '/') cat.remove_prefix(1);
    cat = cat.substr(0, cat.find('/'));
    append_json_string(n.category, cat.empty() ? std::string_view("event") : cat);
    return n;
}

}  // namespace qm::json
