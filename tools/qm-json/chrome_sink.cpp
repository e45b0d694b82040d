#include "chrome_sink.h"

#include <charconv>

#include "json_text.h"

namespace qm::json {

void ChromeSink::begin() { out_.append("{\"traceEvents\": [\n"); }

void ChromeSink::end() {
    out_.append(first_ ? "], \"displayTimeUnit\": \"ns\"}\n" : "\n], \"displayTimeUnit\": \"ns\"}\n");
}

void ChromeSink::open_instant(std::string_view name_json, std::string_view category_json,
                              uint64_t timestamp) {
    if (!first_) out_.append(",\n");
    first_ = false;
    out_.append("{\"name\": ");
    out_.append(name_json);
    out_.append(", \"cat\": ");
    out_.append(category_json);
    out_.append(", \"ph\": \"i\", \"s\": \"t\", \"pid\": 1, \"tid\": 1, \"ts\": ");
    char* p = out_.reserve(32);
    char* e = std::to_chars(p, p + 32, timestamp / 1000).ptr;
    const unsigned frac = static_cast<unsigned>(timestamp % 1000);
    *e++ = '.';
    *e++ = static_cast<char>('0' + frac / 100);
    *e++ = static_cast<char>('0' + frac / 10 % 10);
    *e++ = static_cast<char>('0' + frac % 10);
    out_.commit(static_cast<size_t>(e - p));
    out_.append(", \"args\": ");
}

void ChromeSink::decoded(const Occurrence& occ, const RecordJson& record) {
    open_instant(occ.name->json, occ.name->category, occ.timestamp);
    record.write(stream_);
    out_.append("}");
}

void ChromeSink::undecoded(const Occurrence& occ, std::string_view reason) {
    if (occ.name != nullptr) {
        open_instant(occ.name->json, occ.name->category, occ.timestamp);
    } else {
        const EventName fallback = make_event_name("unknown id " + std::to_string(occ.id));
        open_instant(fallback.json, fallback.category, occ.timestamp);
    }
    scratch_ = "{\"raw\": \"";
    append_hex(scratch_, occ.raw);
    scratch_ += "\", \"error\": ";
    append_json_string(scratch_, reason);
    scratch_ += "}}";
    out_.append(scratch_);
}

}  // namespace qm::json
