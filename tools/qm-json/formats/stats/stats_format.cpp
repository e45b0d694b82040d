/*
 * Builds the statistics sink over the caller's buffer; the settings have no effect on it.
 */
#include "qm-json/formats/stats/stats_format.h"

#include "qm-json/formats/stats/stats_sink.h"

namespace qm::json::formats::stats {

std::unique_ptr<engine::EventSink> make_sink(output::TextBuffer& out, const Settings&) {
    return std::make_unique<StatsSink>(out);
}

}  // namespace qm::json::formats::stats
