/*
 * Writes the punctuation and fixed fields around each occurrence in three output formats. Between
 * begin and end, a caller handles an event either with begin_event, the record's JSON written to
 * the same buffer and end_event, or with failed_event, which writes a whole object by itself.
 * separate and end share first_, so that commas stand only between objects and an empty array
 * closes properly.
 */
#include "event_writer.h"

#include "json_text.h"
#include "number_format.h"

namespace qm::json {

EventName make_event_name(std::string_view name) {
    EventName n;
    append_json_string(n.json, name);
    std::string_view cat = name;
    if (!cat.empty() && cat.front() == '/') cat.remove_prefix(1);
    cat = cat.substr(0, cat.find('/'));
    append_json_string(n.category, cat.empty() ? std::string_view("event") : cat);
    return n;
}

void EventWriter::begin() {
    if (format_ == Format::json) out_.append("[\n");
    if (format_ == Format::chrome) out_.append("{\"traceEvents\": [\n");
}

void EventWriter::end() {
    // Array objects carry no newline of their own, so the closing text brings one, unless the
    // opening line was the last thing written.
    if (format_ == Format::json) out_.append(first_ ? "]\n" : "\n]\n");
    if (format_ == Format::chrome) {
        out_.append(first_ ? "], \"displayTimeUnit\": \"ns\"}\n" : "\n], \"displayTimeUnit\": \"ns\"}\n");
    }
}

void EventWriter::separate() {
    if (!first_ && format_ != Format::jsonl) out_.append(",\n");
    first_ = false;
}

void EventWriter::put_timestamp(uint64_t timestamp) {
    // A uint64_t has at most 20 digits; the chrome form needs at most 17, a point and three
    // decimals.
    char* p = out_.reserve(32);
    if (format_ != Format::chrome) {
        out_.commit(static_cast<size_t>(format_unsigned(p, timestamp) - p));
        return;
    }
    // Nanoseconds to microseconds, exactly, with three decimals.
    char* e = format_unsigned(p, timestamp / 1000);
    // 1234567 ns becomes 1234.567 and 5 ns becomes 0.005, with the leading zeros kept.
    const unsigned frac = static_cast<unsigned>(timestamp % 1000);
    *e++ = '.';
    *e++ = static_cast<char>('0' + frac / 100);
    *e++ = static_cast<char>('0' + frac / 10 % 10);
    *e++ = static_cast<char>('0' + frac % 10);
    out_.commit(static_cast<size_t>(e - p));
}

void EventWriter::begin_event(const EventName& name, uint64_t timestamp) {
    separate();
    out_.append("{\"name\": ");
    out_.append(name.json);
    if (format_ == Format::chrome) {
        out_.append(", \"cat\": ");
        out_.append(name.category);
        out_.append(", \"ph\": \"i\", \"s\": \"t\", \"pid\": 1, \"tid\": 1, \"ts\": ");
        put_timestamp(timestamp);
        out_.append(", \"args\": ");
    } else {
        out_.append(", \"timestamp\": ");
        put_timestamp(timestamp);
        out_.append(", \"data\": ");
    }
}

void EventWriter::end_event() { out_.append(format_ == Format::jsonl ? "}\n" : "}"); }

void EventWriter::failed_event(const EventName* name, uint32_t id, uint64_t timestamp,
                               std::span<const uint8_t> raw, std::string_view reason) {
    scratch_.clear();
    if (format_ == Format::chrome) {
        const std::string unknown = "unknown id " + std::to_string(id);
        EventName fallback;
        // A chrome event needs a name, so id 7 is shown as "unknown id 7".
        if (name == nullptr) {
            fallback = make_event_name(unknown);
            name = &fallback;
        }
        begin_event(*name, timestamp);
        scratch_.append("{\"raw\": \"");
    } else {
        separate();
        scratch_.append("{\"name\": ");
        scratch_.append(name != nullptr ? std::string_view(name->json) : std::string_view("null"));
        // Must go out before put_timestamp, which writes straight to out_ and would otherwise
        // overtake the text in scratch_.
        out_.append(scratch_);
        scratch_.clear();
        out_.append(", \"timestamp\": ");
        put_timestamp(timestamp);
        scratch_.append(", \"data\": null, ");
        if (name == nullptr) {
            scratch_.append("\"id\": ");
            scratch_.append(std::to_string(id));
            scratch_.append(", ");
        }
        scratch_.append("\"raw\": \"");
    }
    append_hex(scratch_, raw);
    scratch_.append("\", \"error\": ");
    append_json_string(scratch_, reason);
    scratch_.append("}");
    out_.append(scratch_);
    // For chrome the brace just written closed args, and end_event closes the event around it.
    // Elsewhere the object is already complete.
    if (format_ == Format::chrome) {
        end_event();
    } else {
        out_.append(format_ == Format::jsonl ? "\n" : "");
    }
}

}  // namespace qm::json
