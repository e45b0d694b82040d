// The Trace Event Format for timeline viewers.
#pragma once

#include "event_sink.h"
#include "fast_stream.h"
#include "text_buffer.h"

namespace qm::json {

struct TimelineRules;

class ChromeSink final : public EventSink {
  public:
    ChromeSink(TextBuffer& out, const TimelineRules* rules) : out_(out), stream_(out) { (void)rules; }

    void begin() override;
    void decoded(const Occurrence& occ, const RecordJson& record) override;
    void undecoded(const Occurrence& occ, std::string_view reason) override;
    void end() override;

  private:
    void open_instant(std::string_view name_json, std::string_view category_json, uint64_t timestamp);

    TextBuffer& out_;
    FastStream stream_;
    bool first_ = true;
    std::string scratch_;
};

}  // namespace qm::json
