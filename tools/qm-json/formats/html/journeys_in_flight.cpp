/*
 * Keeps live journeys in reusable slots, with an id index to find them and a queue of ids for
 * their age.
 */
#include "qm-json/formats/html/journeys_in_flight.h"

namespace qm::json::formats::html {

// May grow the block, which invalidates journeys returned before. Resetting steps is what hides a
// reused slot's old first steps.
JourneysInFlight::Journey& JourneysInFlight::add(uint64_t id, size_t journey, uint32_t process) {
    uint32_t e = 0;
    if (!free_.empty()) {
        e = free_.back();
        free_.pop_back();
    } else {
        e = static_cast<uint32_t>(entries_.size());
        entries_.emplace_back();
    }
    Journey& j = entries_[e];
    j.id = id;
    j.journey = journey;
    j.process = process;
    j.steps = 0;
    j.key_paths = nullptr;
    j.key = {};
    j.more.clear();
    index_.add(id, e);
    order_.push_back(id);
    return j;
}

JourneysInFlight::Journey* JourneysInFlight::oldest() {
    while (!order_.empty()) {
        if (Journey* j = find(order_.front())) return j;
        // The front id has ended, so it can go for good.
        order_.pop_front();
    }
    return nullptr;
}

void JourneysInFlight::remove(Journey& j) {
    // Must come first: the clean-up below recognises ended ids by their absence from the index.
    index_.remove(j.id);
    free_.push_back(static_cast<uint32_t>(&j - entries_.data()));
    while (!order_.empty() && index_.find(order_.front()) == records::IdIndex::kNone) order_.pop_front();
    // Ended journeys behind a long-lived one stay queued: keep the queue from
    // outgrowing the journeys.
    if (order_.size() > 2 * index_.size() + 1024) {
        std::erase_if(order_, [this](uint64_t id) { return index_.find(id) == records::IdIndex::kNone; });
    }
}

}  // namespace qm::json::formats::html
