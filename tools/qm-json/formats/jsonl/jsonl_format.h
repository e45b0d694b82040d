// The JSON Lines formats' sinks: lines, one array, and flat lines.
#pragma once

#include <memory>

#include "qm-json/engine/event_sink.h"
#include "qm-json/formats/format_output.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats::jsonl {

std::unique_ptr<engine::EventSink> make_lines_sink(output::TextBuffer& out, const Settings& settings);
std::unique_ptr<engine::EventSink> make_array_sink(output::TextBuffer& out, const Settings& settings);
std::unique_ptr<engine::EventSink> make_flat_sink(output::TextBuffer& out, const Settings& settings);

}  // namespace qm::json::formats::jsonl
