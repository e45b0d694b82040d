// What the engine must know of an output format to convert a trace on
// several threads: whether each occurrence's text stands alone, so that
// chunks can be converted into text of their own and joined in order, or
// whether the sink's calls are recorded and replayed on one thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "qm-json/engine/event_sink.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::engine {

// The text around and between the occurrences of a format whose occurrences
// stand alone: prefix, then the occurrences with separator between two, then
// suffix (or suffix_when_empty when there was none).
struct Framing {
    std::string_view prefix;
    std::string_view separator;
    std::string_view suffix;
    std::string_view suffix_when_empty;
};

using TextSinkFactory = std::function<std::unique_ptr<EventSink>(output::TextBuffer&)>;

struct SinkShape {
    // Set for a format framed one occurrence at a time, with make_sink: the
    // format's sink into a text buffer. A chunk's sink writes the chunk's
    // occurrences only: its begin and end are not called.
    std::optional<Framing> framing;
    TextSinkFactory make_sink;
    // Whether the sink looks into records (the statistics only count them,
    // so the workers need not render them), and what of them it reads.
    bool reads_records = true;
    records::RecordNeeds needs;
};

}  // namespace qm::json::engine
