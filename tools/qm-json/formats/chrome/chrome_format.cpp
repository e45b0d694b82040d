/*
 * Builds the sink that writes a trace as timeline events, handing it the buffer and the timeline
 * rules.
 */
#include "qm-json/formats/chrome/chrome_format.h"

#include "qm-json/formats/chrome/chrome_sink.h"

namespace qm::json::formats::chrome {

std::unique_ptr<engine::EventSink> make_sink(output::TextBuffer& out, const Settings& settings) {
    return std::make_unique<ChromeSink>(out, settings.timeline);
}

}  // namespace qm::json::formats::chrome
