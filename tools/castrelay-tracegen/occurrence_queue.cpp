#include "castrelay-tracegen/occurrence_queue.h"

#include <stdexcept>
#include <string>

namespace castrelay::tracegen {

void OccurrenceQueue::check_time(uint64_t time) const {
    // A model that places an occurrence in the written past would write a
    // trace whose time runs backwards: stop loudly instead.
    if (time < settled_until_) {
        throw std::logic_error("device model placed an occurrence at " + std::to_string(time) + ", before " +
                               std::to_string(settled_until_) + " that is already written");
    }
}

void OccurrenceQueue::write_one() {
    const Pending& p = pending_.top();
    if (builder_ != nullptr) builder_->write_named(event_name(p.event), p.time, p.payload);
    if (written_ > 0 && p.time - last_time_ > longest_gap_) longest_gap_ = p.time - last_time_;
    last_time_ = p.time;
    ++counts_[static_cast<size_t>(p.event)];
    ++written_;
    pending_.pop();
}

void OccurrenceQueue::write_before(uint64_t time) {
    settled_until_ = std::max(settled_until_, time);
    while (!pending_.empty() && pending_.top().time < time && !full()) write_one();
}

void OccurrenceQueue::write_all() {
    while (!pending_.empty() && !full()) write_one();
    settled_until_ = UINT64_MAX;
}

}  // namespace castrelay::tracegen
