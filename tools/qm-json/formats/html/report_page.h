// Writes the html report: one self-contained page (no request leaves it)
// holding the figures of one trace, or of two to compare.
#pragma once

#include <string>
#include <vector>

#include "qm-json/formats/html/trace_report.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats::html {

// generator: the tool and version that made the page.
void write_page(output::TextBuffer& out, const std::vector<const TraceReport*>& traces,
                const std::string& generator);

}  // namespace qm::json::formats::html
