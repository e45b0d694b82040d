// Writes the html report: one self-contained page (no request leaves it)
// holding the figures of one trace, or of two to compare.
#pragma once

#include <string>
#include <vector>

#include "report/trace_report.h"
#include "text_buffer.h"

namespace qm::json::report {

// generator: the tool and version that made the page.
void write_page(TextBuffer& out, const std::vector<const TraceReport*>& traces, const std::string& generator);

}  // namespace qm::json::report
