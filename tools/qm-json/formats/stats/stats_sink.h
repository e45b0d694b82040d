// Counts per event name for --stats: occurrences, those written without
// data, first and last timestamp and the rate between them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "qm-json/engine/event_sink.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats::stats {

class Stats {
  public:
    // A new row; label is shown as given (already made printable).
    size_t add_row(std::string label);
    void count(size_t row, uint64_t timestamp, bool failed);
    // The table, rows by falling count, then a total.
    void write(output::TextBuffer& out) const;

  private:
    struct Row {
        std::string label;
        uint64_t count = 0;
        uint64_t failed = 0;
        uint64_t first = 0;
        uint64_t last = 0;
    };
    std::vector<Row> rows_;
};

// --stats as an output format: the table instead of the events.
class StatsSink final : public engine::EventSink {
  public:
    explicit StatsSink(output::TextBuffer& out) : out_(out) {}

    size_t add_name(const records::EventName& name) override;
    void decoded(const engine::Occurrence& occ, const records::RecordJson&) override {
        stats_.count(occ.name->slot, occ.timestamp, false);
    }
    void undecoded(const engine::Occurrence& occ, std::string_view reason) override;
    void end() override { stats_.write(out_); }
    records::RecordNeeds record_needs() const override { return {.fields = false, .text = false}; }

  private:
    output::TextBuffer& out_;
    Stats stats_;
    std::unordered_map<uint32_t, size_t> unknown_rows_;
};

}  // namespace qm::json::formats::stats
