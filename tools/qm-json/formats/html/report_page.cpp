#include "qm-json/formats/html/report_page.h"

#include "qm-json/formats/html/page_assets.h"
#include "qm-json/formats/html/report_json.h"

namespace qm::json::formats::html {

void write_page(output::TextBuffer& out, const std::vector<const TraceReport*>& traces,
                const std::string& generator) {
    const std::string figures = report_json(traces, generator);
    out.append(kPageHead);
    // The figures sit in a script element: a '<' there could end it early.
    // JSON has '<' only inside strings, where \u003c reads back the same.
    size_t from = 0;
    for (size_t lt = figures.find('<'); lt != std::string::npos; lt = figures.find('<', from)) {
        out.append(std::string_view(figures).substr(from, lt - from));
        out.append("\\u003c");
        from = lt + 1;
    }
    out.append(std::string_view(figures).substr(from));
    out.append(kPageTail);
}

}  // namespace qm::json::formats::html
