/*
 * Makes the sinks behind the three JSON Lines formats, all with the signature a format row's
 * text_sink expects.
 */
#include "qm-json/formats/jsonl/jsonl_format.h"

#include "qm-json/formats/jsonl/flat_json_sink.h"
#include "qm-json/formats/jsonl/json_sink.h"

namespace qm::json::formats::jsonl {

// The settings change nothing in this format; the parameter is there for the shared signature.
std::unique_ptr<engine::EventSink> make_lines_sink(output::TextBuffer& out, const Settings&) {
    return std::make_unique<JsonSink>(out, JsonSink::Framing::lines);
}

std::unique_ptr<engine::EventSink> make_array_sink(output::TextBuffer& out, const Settings&) {
    return std::make_unique<JsonSink>(out, JsonSink::Framing::array);
}

// A null timeline is allowed: stages are then null.
std::unique_ptr<engine::EventSink> make_flat_sink(output::TextBuffer& out, const Settings& settings) {
    return std::make_unique<FlatJsonSink>(out, settings.timeline, settings.exact_ints_as_strings);
}

}  // namespace qm::json::formats::jsonl
