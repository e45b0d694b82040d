/*
 * Collects one trace through a ReportSink and, when finished, writes its health figures and the
 * outcome of each check as a JSON document. The calls must come in order: start_trace makes the
 * sink, end_trace takes the report from it, and finish computes and writes. The messages
 * failed_checks() returns are gathered in finish, so it is empty before that.
 */
#include "qm-json/formats/html/health_format.h"

#include <cstring>
#include <optional>
#include <variant>

#include "qm-json/formats/html/health_check.h"
#include "qm-json/formats/html/health_figures.h"
#include "qm-json/formats/html/report_sink.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats::html {

namespace {

// Keeps a reference to the settings, which must outlive it. A failed check does not make failed()
// true: that reports write errors alone.
class HealthOutput final : public Output {
  public:
    HealthOutput(tools::OutputFile& file, const Settings& settings)
        : settings_(settings), text_(output::TextBuffer::to_fd(file.fd())) {}

    engine::EventSink& start_trace(const TraceFile& trace) override {
        sink_.emplace(settings_.timeline, trace.name);
        return *sink_;
    }
    void end_trace(const TraceFile&, const std::string& fault) override {
        // The report has to be taken before the sink is destroyed. A later trace would replace it,
        // as there is room for one.
        report_ = sink_->take(fault);
        sink_.reset();
    }
    bool finish() override {
        // With no trace ended, nothing is written and that counts as success.
        if (!report_) return true;
        const Health health = health_of(*report_);
        Json doc = {{"format", 1}, {"generator", settings_.generator}};
        doc.update(health_json(*report_, health));
        Json checks = Json::array();
        for (const std::string& text : settings_.checks) {
            const auto parsed = parse_check(text);
            if (const auto* error = std::get_if<std::string>(&parsed)) {
                failures_.push_back(*error);  // refused on the command line already
                continue;
            }
            const Check& c = std::get<Check>(parsed);
            // Checks are held against the whole trace, never a single session.
            const auto failure = check_failure(c, health.trace);
            if (failure) failures_.push_back(*failure);
            checks.push_back({{"check", text},
                              {"figure", figure_defs()[c.figure].name},
                              {"value", health.trace.figures[c.figure].value},
                              {"passed", !failure}});
        }
        doc["checks"] = std::move(checks);
        // Text that is not valid UTF-8 gets replacement characters; the default handler would
        // throw.
        text_.append(doc.dump(2, ' ', false, Json::error_handler_t::replace));
        text_.append("\n");
        return text_.flush();
    }
    std::string error() const override { return text_.failed() ? std::strerror(text_.error_number()) : ""; }
    bool failed() const override { return text_.failed(); }
    std::vector<std::string> failed_checks() const override { return failures_; }

  private:
    const Settings& settings_;
    output::TextBuffer text_;
    std::optional<ReportSink> sink_;
    std::optional<TraceReport> report_;
    std::vector<std::string> failures_;
};

}  // namespace

std::unique_ptr<Output> make_health_output(tools::OutputFile& file, const Settings& settings) {
    return std::make_unique<HealthOutput>(file, settings);
}

}  // namespace qm::json::formats::html
