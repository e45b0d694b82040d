// A session's state over time: exactly while it changes no more often than
// the strip has columns, and then in a fixed number of columns, each keeping
// how long each state held within it. Columns double their width and merge
// as the span grows, like TimeBuckets, so a session that changes state a
// million times costs no more than one that changes twice. A column that
// held one state gives a plain run; one that held several says how long
// each held, so that a state shorter than a column still shows. Each
// state's total time and how often it was entered are kept exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qm::json::formats::html {

class StateStrip {
  public:
    struct Segment {
        uint64_t from = 0;  // nanoseconds since the trace's start
        uint64_t to = 0;
        size_t state = 0;  // the one that held longest
        // For a column that held more than one state: each state and how
        // long it held there, longest first. Empty for a plain run.
        std::vector<std::pair<size_t, uint64_t>> mixed;
    };

    StateStrip(size_t states, size_t columns = 2048);

    // From time on, the session is in state.
    void enter(uint64_t time, size_t state);
    // The last state holds until time.
    void finish(uint64_t time);

    // Every state as it held, while they are few; else runs of columns that
    // held one and the same state, merged, and the columns that held
    // several, in time order.
    std::vector<Segment> segments() const;
    uint64_t changes() const { return changes_; }
    // Per state: nanoseconds held in all, and how often it was entered.
    const std::vector<uint64_t>& held() const { return total_; }
    const std::vector<uint64_t>& entered() const { return entered_; }
    // Whether segments() gives columns that held more than one state.
    bool reduced() const;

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
    std::vector<uint64_t> total_;
    std::vector<uint64_t> entered_;
    std::vector<Segment> runs_;  // each state as it held, up to as many as columns
    bool too_many_runs_ = false;
    std::optional<size_t> current_;
    uint64_t since_ = 0;
    uint64_t first_ = 0;  // when the first state began
    uint64_t end_ = 0;    // up to where states are held
    uint64_t changes_ = 0;
};

}  // namespace qm::json::formats::html
