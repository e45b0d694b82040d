/*
 * Prepares event names for output and writes a record either through its to_json or from text
 * rendered before.
 */
#include "event_sink.h"

#include "json_text.h"

namespace qm::json {

void RecordJson::write(FastStream& stream) const {
    const OutputStream_t* out = stream.stream();
    if (event_ != nullptr) {
        event_->to_json(record_, out);
    } else {
        // JSON text holds no NUL byte, so a counted string passes whole.
        out->write(out->self, "%.*s", static_cast<int>(text_.size()), text_.data());
    }
}

// text and short_name are views into the caller's characters, which must outlive the result.
EventName make_event_name(std::string_view name) {
    EventName n;
    n.text = name;
    std::string_view rest = name;
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // "/demo/net/open" gives the short name "net/open" and the category "demo"; "open" alone
    // serves as both.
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
