/*
 * Adds up the time each state held per column and turns the columns into segments. enter() and
 * finish() book the state that was running through hold(), which calls widen() when the span
 * outgrows the columns. The current state is missing from segments() until finish() has run.
 */
#include "report/state_strip.h"

#include <algorithm>

namespace qm::json::report {

StateStrip::StateStrip(size_t states, size_t columns)
    : states_(std::max<size_t>(states, 1)), max_columns_(std::max<size_t>(columns, 2)) {}

void StateStrip::enter(uint64_t time, size_t state) {
    if (current_ && *current_ == state) return;
    if (current_) {
        hold(since_, time, *current_);
    } else {
        first_ = time;
    }
    current_ = state;
    // Never moves back, so a late timestamp cannot book the same time twice.
    since_ = std::max(time, since_);
    changes_ += 1;
}

void StateStrip::finish(uint64_t time) {
    if (!current_) return;
    hold(since_, time, *current_);
    since_ = std::max(time, since_);
}

void StateStrip::widen() {
    width_ *= 2;
    // Rounds up so that an odd last column keeps a place: 3 columns become 2.
    std::vector<uint64_t> merged((columns_used() + 1) / 2 * states_, 0);
    for (size_t i = 0; i < columns_used(); ++i) {
        for (size_t s = 0; s < states_; ++s) merged[(i / 2) * states_ + s] += column(i)[s];
    }
    held_.swap(merged);
}

void StateStrip::hold(uint64_t from, uint64_t to, size_t state) {
    if (to <= from || state >= states_) return;
    end_ = std::max(end_, to);
    runs_ += 1;
    while ((to - 1) / width_ >= max_columns_) widen();
    // to is exclusive, hence the -1. At width 4, a hold from 3 to 9 gives columns 0, 1 and 2 the
    // shares 1, 4 and 1.
    const size_t last = static_cast<size_t>((to - 1) / width_);
    if (last >= columns_used()) held_.resize((last + 1) * states_, 0);
    for (size_t i = static_cast<size_t>(from / width_); i <= last; ++i) {
        const uint64_t start = std::max<uint64_t>(from, i * width_);
        const uint64_t stop = std::min<uint64_t>(to, (i + 1) * width_);
        column(i)[state] += stop - start;
    }
}

std::vector<StateStrip::Segment> StateStrip::segments() const {
    std::vector<Segment> out;
    for (size_t i = 0; i < columns_used(); ++i) {
        const uint64_t* held = column(i);
        const uint64_t* longest = std::max_element(held, held + states_);
        if (*longest == 0) continue;
        const size_t state = static_cast<size_t>(longest - held);
        const uint64_t from = std::max<uint64_t>(first_, i * width_);
        const uint64_t to = std::min<uint64_t>(end_, (i + 1) * width_);
        // Joins only columns that touch; an empty column between them starts a new segment.
        if (!out.empty() && out.back().state == state && out.back().to == from) {
            out.back().to = to;
        } else {
            out.push_back({from, to, state});
        }
    }
    return out;
}

}  // namespace qm::json::report
