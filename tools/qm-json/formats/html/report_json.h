// The figures of the traces in a report as the page's script reads them: one
// JSON document, its schema in docs/report.md. Times on the time axis are
// microseconds since each trace's start; durations are nanoseconds.
#pragma once

#include <string>
#include <vector>

#include "qm-json/formats/html/trace_report.h"

namespace qm::json::formats::html {

std::string report_json(const std::vector<const TraceReport*>& traces, const std::string& generator);

}  // namespace qm::json::formats::html
