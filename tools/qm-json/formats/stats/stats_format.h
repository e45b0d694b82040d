// The statistics table's sink.
#pragma once

#include <memory>

#include "qm-json/engine/event_sink.h"
#include "qm-json/formats/format_output.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats::stats {

// The sink keeps a reference to out, so the buffer must outlive it.
std::unique_ptr<engine::EventSink> make_sink(output::TextBuffer& out, const Settings& settings);

}  // namespace qm::json::formats::stats
