/*
 * Gathers a report from each trace and writes them all as one page at the end. Each trace gets its
 * own ReportSink, made in start_trace and emptied into reports_ by end_trace, so the two calls
 * must alternate. Nothing is written to the page before finish.
 */
#include "qm-json/formats/html/html_format.h"

#include <cstring>
#include <optional>
#include <vector>

#include "qm-json/formats/html/report_page.h"
#include "qm-json/formats/html/report_sink.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats::html {

namespace {

// Holds the settings by reference, so they must outlive the output.
class HtmlOutput final : public Output {
  public:
    HtmlOutput(tools::OutputFile& file, const Settings& settings)
        : settings_(settings), text_(output::TextBuffer::to_fd(file.fd())) {}

    engine::EventSink& start_trace(const TraceFile& trace) override {
        sink_.emplace(settings_.timeline, trace.name);
        return *sink_;
    }
    void end_trace(const TraceFile&, const std::string& fault) override {
        reports_.push_back(sink_->take(fault));
        sink_.reset();
    }
    bool finish() override {
        std::vector<const TraceReport*> traces;
        // Pointers are taken only now that the vector has stopped growing; an earlier push_back
        // could have moved the reports.
        for (const TraceReport& r : reports_) traces.push_back(&r);
        write_page(text_, traces, settings_.generator);
        return text_.flush();
    }
    std::string error() const override { return text_.failed() ? std::strerror(text_.error_number()) : ""; }
    bool failed() const override { return text_.failed(); }

  private:
    const Settings& settings_;
    output::TextBuffer text_;
    std::optional<ReportSink> sink_;
    std::vector<TraceReport> reports_;
};

}  // namespace

std::unique_ptr<Output> make_output(tools::OutputFile& file, const Settings& settings) {
    return std::make_unique<HtmlOutput>(file, settings);
}

}  // namespace qm::json::formats::html
