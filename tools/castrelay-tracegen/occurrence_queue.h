// Occurrences that the device model has decided on but not yet written, in
// time order. The model decides an occurrence when its cause happens and
// may place it later (a decoded frame is displayed after its decoding); it
// never places one before the time it is at, so everything earlier than
// that time can be written.
#pragma once

#include <array>
#include <cstdint>
#include <queue>
#include <vector>

#include "castrelay-tracegen/trace_builder.h"
#include "castrelay_encoders.h"

namespace castrelay::tracegen {

class OccurrenceQueue {
  public:
    // Writes through builder, at most limit occurrences; without a builder
    // only counts them.
    OccurrenceQueue(TraceBuilder* builder, uint64_t limit) : builder_(builder), limit_(limit) {}

    template <Event E>
    void at(uint64_t time, const typename RecordOf<E>::type& record) {
        check_time(time);
        Pending p{time, placed_++, E, {}};
        if (builder_ != nullptr) {
            PayloadWriter w(p.payload);
            encode(w, record);
        }
        pending_.push(std::move(p));
    }

    // Writes every occurrence placed before time; from now on none may be.
    void write_before(uint64_t time);
    void write_all();

    bool full() const { return written_ >= limit_; }
    uint64_t placed() const { return placed_; }
    uint64_t written() const { return written_; }
    uint64_t count(Event e) const { return counts_[static_cast<size_t>(e)]; }
    uint64_t longest_gap_ns() const { return longest_gap_; }

  private:
    struct Pending {
        uint64_t time;
        uint64_t order;
        Event event;
        std::vector<uint8_t> payload;
    };
    struct Later {
        bool operator()(const Pending& a, const Pending& b) const {
            return a.time != b.time ? a.time > b.time : a.order > b.order;
        }
    };

    void check_time(uint64_t time) const;
    void write_one();

    TraceBuilder* builder_;
    uint64_t limit_;
    std::priority_queue<Pending, std::vector<Pending>, Later> pending_;
    uint64_t placed_ = 0;
    uint64_t written_ = 0;
    uint64_t settled_until_ = 0;  // nothing may be placed before this
    uint64_t last_time_ = 0;
    uint64_t longest_gap_ = 0;
    std::array<uint64_t, kEventCount> counts_{};
};

}  // namespace castrelay::tracegen
