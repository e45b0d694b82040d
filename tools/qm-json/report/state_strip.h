// A session's state over time in a fixed number of columns: each column
// keeps how long each state held within it, and shows the one that held
// longest. Columns double their width and merge as the span grows, like
// TimeBuckets, so a session that changes state a million times costs no more
// than one that changes twice; exact to a column's width, and a state that
// held for less than that may not show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qm::json::report {

class StateStrip {
  public:
    struct Segment {
        uint64_t from = 0;  // nanoseconds since the trace's start
        uint64_t to = 0;
        size_t state = 0;
    };

    StateStrip(size_t states, size_t columns = 2048);

    // From time on, the session is in state.
    void enter(uint64_t time, size_t state);
    // The last state holds until time.
    void finish(uint64_t time);

    // Runs of columns with the same longest-held state, merged.
    std::vector<Segment> segments() const;
    uint64_t changes() const { return changes_; }
    // Whether a state held so briefly that no column shows it.
    bool reduced() const { return segments().size() < runs_; }

  private:
    void hold(uint64_t from, uint64_t to, size_t state);
    void widen();
    uint64_t* column(size_t index) { return &held_[index * states_]; }
    const uint64_t* column(size_t index) const { return &held_[index * states_]; }
    size_t columns_used() const { return held_.size() / states_; }

    size_t states_;
    size_t max_columns_;
    uint64_t width_ = 1;
    std::vector<uint64_t> held_;  // nanoseconds per state, column by column from time 0
    std::optional<size_t> current_;
    uint64_t since_ = 0;
    uint64_t first_ = 0;  // when the first state began
    uint64_t end_ = 0;    // up to where states are held
    uint64_t changes_ = 0;
    uint64_t runs_ = 0;  // states held for some time
};

}  // namespace qm::json::report
