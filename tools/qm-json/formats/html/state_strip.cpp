/*
 * Keeps which state held when, in memory bounded by the number of columns. enter() closes the
 * state in force and opens the next, finish() closes the last one, and both pass the closed
 * interval to hold(), which adds it to the totals, the exact runs and the columns. segments()
 * answers from the runs until one had to be left out, and from the columns after that. Until
 * finish() is called, the state still in force is missing from the results.
 */
#include "qm-json/formats/html/state_strip.h"

#include <algorithm>

namespace qm::json::formats::html {

// At least one state, because columns_used() divides by states_.
StateStrip::StateStrip(size_t states, size_t columns)
    : states_(std::max<size_t>(states, 1)),
      max_columns_(std::max<size_t>(columns, 2)),
      total_(states_, 0),
      entered_(states_, 0) {}

void StateStrip::enter(uint64_t time, size_t state) {
    if (current_ && *current_ == state) return;
    if (current_) {
        hold(since_, time, *current_);
    } else {
        first_ = time;
    }
    current_ = state;
    // Never moves back: after an enter at 100, one at 90 adds no time, and the next interval still
    // starts at 100, so nothing is counted twice.
    since_ = std::max(time, since_);
    changes_ += 1;
    if (state < states_) entered_[state] += 1;
}

void StateStrip::finish(uint64_t time) {
    if (!current_) return;
    hold(since_, time, *current_);
    since_ = std::max(time, since_);
}

void StateStrip::widen() {
    width_ *= 2;
    // Rounded up, so that an odd last column keeps a place: 5 columns become 3.
    std::vector<uint64_t> merged((columns_used() + 1) / 2 * states_, 0);
    for (size_t i = 0; i < columns_used(); ++i) {
        for (size_t s = 0; s < states_; ++s) merged[(i / 2) * states_ + s] += column(i)[s];
    }
    held_.swap(merged);
}

void StateStrip::hold(uint64_t from, uint64_t to, size_t state) {
    if (to < from || state >= states_) return;
    total_[state] += to - from;
    end_ = std::max(end_, to);
    if (runs_.size() < max_columns_) {
        runs_.push_back({from, to, state, {}});
    } else {
        too_many_runs_ = true;
    }
    // A state entered and left at once still happened: its column keeps a
    // nanosecond of it, so that it shows.
    const uint64_t stop_at = std::max(to, from + 1);
    while ((stop_at - 1) / width_ >= max_columns_) widen();
    const size_t last = static_cast<size_t>((stop_at - 1) / width_);
    if (last >= columns_used()) held_.resize((last + 1) * states_, 0);
    // Each column gets its share: at width 4, a state held from 3 to 10 adds 1, 4 and 2 to columns
    // 0, 1 and 2.
    for (size_t i = static_cast<size_t>(from / width_); i <= last; ++i) {
        const uint64_t start = std::max<uint64_t>(from, i * width_);
        const uint64_t stop = std::min<uint64_t>(stop_at, (i + 1) * width_);
        column(i)[state] += stop - start;
    }
}

bool StateStrip::reduced() const {
    if (!too_many_runs_) return false;
    for (size_t i = 0; i < columns_used(); ++i) {
        const uint64_t* held = column(i);
        if (std::count_if(held, held + states_, [](uint64_t ns) { return ns > 0; }) > 1) return true;
    }
    return false;
}

std::vector<StateStrip::Segment> StateStrip::segments() const {
    if (!too_many_runs_) return runs_;
    std::vector<Segment> out;
    for (size_t i = 0; i < columns_used(); ++i) {
        const uint64_t* held = column(i);
        const uint64_t* longest = std::max_element(held, held + states_);
        if (*longest == 0) continue;
        // On a tie the lowest state wins; the stable sort below keeps the same order, so mixed
        // starts with this state.
        const size_t state = static_cast<size_t>(longest - held);
        const uint64_t from = std::max<uint64_t>(first_, i * width_);
        const uint64_t to = std::max(from, std::min<uint64_t>(end_, (i + 1) * width_));
        std::vector<std::pair<size_t, uint64_t>> mixed;
        for (size_t s = 0; s < states_; ++s) {
            if (held[s] > 0) mixed.emplace_back(s, held[s]);
        }
        if (mixed.size() > 1) {
            std::stable_sort(mixed.begin(), mixed.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            out.push_back({from, to, state, std::move(mixed)});
        } else if (!out.empty() && out.back().mixed.empty() && out.back().state == state &&
                   out.back().to == from) {
            // Only plain runs that touch are joined; a gap in between starts a new segment.
            out.back().to = to;
        } else {
            out.push_back({from, to, state, {}});
        }
    }
    return out;
}

}  // namespace qm::json::formats::html
