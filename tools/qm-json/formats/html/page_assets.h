// The page around the report's figures: the template with the chart
// library, its style sheet and the report's own script and styles inlined.
// Generated at build time by embed_page.py from page/ and the chart library
// installed from package-lock.json.
#pragma once

#include <string_view>

namespace qm::json::formats::html {

// Everything before the figures' JSON, and everything after it.
extern const std::string_view kPageHead;
extern const std::string_view kPageTail;
// The chart library's name and version, for the page's footer and messages.
extern const std::string_view kChartLibrary;

}  // namespace qm::json::formats::html
