// Counts per event name for --stats: occurrences, those written without
// data, first and last timestamp and the rate between them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text_buffer.h"

namespace qm::json {

class Stats {
  public:
    // A new row; label is shown as given (already made printable).
    size_t add_row(std::string label);
    void count(size_t row, uint64_t timestamp, bool failed);
    // The table, rows by falling count, then a total.
    void write(TextBuffer& out) const;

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

}  // namespace qm::json
