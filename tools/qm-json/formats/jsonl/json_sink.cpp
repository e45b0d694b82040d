/*
 * Writes each occurrence as an object holding its name, timestamp and data, either one per line or
 * as elements of one array. open_object starts every object, and decoded or undecoded completes
 * it. For an array, begin must come before the first object and end after the last, with first_
 * deciding the separators between them.
 */
#include "qm-json/formats/jsonl/json_sink.h"

#include "qm-json/output/json_text.h"
#include "qm-json/output/number_format.h"

namespace qm::json::formats::jsonl {

void JsonSink::begin() {
    if (framing_ == Framing::array) out_.append("[\n");
}

size_t JsonSink::add_name(const records::EventName& name) {
    openings_.push_back("{\"name\": " + name.json + ", \"timestamp\": ");
    return openings_.size() - 1;
}

void JsonSink::end() {
    // After an object the line is still open, so a newline comes before the bracket; an empty
    // array is just "[\n]\n".
    if (framing_ == Framing::array) out_.append(first_ ? "]\n" : "\n]\n");
}

void JsonSink::open_object(const engine::Occurrence& occ) {
    // The comma goes before an object rather than after it, so the last one needs no special case.
    if (framing_ == Framing::array && !first_) out_.append(",\n");
    first_ = false;
    out_.append(occ.name != nullptr ? std::string_view(openings_[occ.name->slot])
                                    : std::string_view("{\"name\": null, \"timestamp\": "));
    char* p = out_.reserve(output::kMaxNumberText);
    out_.commit(static_cast<size_t>(output::format_unsigned(p, occ.timestamp) - p));
}

void JsonSink::decoded(const engine::Occurrence& occ, const records::RecordJson& record) {
    open_object(occ);
    out_.append(", \"data\": ");
    // stream_ writes into out_ too, so the record lands between the two appends.
    record.write(stream_);
    out_.append(framing_ == Framing::lines ? "}\n" : "}");
}

void JsonSink::undecoded(const engine::Occurrence& occ, std::string_view reason) {
    open_object(occ);
    scratch_ = ", \"data\": null, ";
    if (occ.name == nullptr) {
        scratch_ += "\"id\": ";
        scratch_ += std::to_string(occ.id);
        scratch_ += ", ";
    }
    scratch_ += "\"raw\": \"";
    out_.append(scratch_);
    output::write_hex(out_, occ.raw);
    scratch_ = "\", \"error\": ";
    output::append_json_string(scratch_, reason);
    scratch_ += framing_ == Framing::lines ? "}\n" : "}";
    out_.append(scratch_);
}

}  // namespace qm::json::formats::jsonl
