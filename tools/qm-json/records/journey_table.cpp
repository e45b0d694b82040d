/*
 * Keeps journeys in an open-addressing hash table over one block of fixed-size entries. A caller
 * builds a key with start_key and add_value, then find or add hashes it. Each slot pairs the
 * hash's high half with an entry number, so full keys are compared only when the halves agree.
 * remove closes the gap in the slots and puts the entry on a free list, which add draws on before
 * making a new one.
 */
#include "qm-json/records/journey_table.h"

#include <algorithm>
#include <cstring>

namespace qm::json::records {

JourneyTable::JourneyTable(size_t max_values)
    : width_(1 + (max_values + 63) / 64 + max_values),
      sign_words_((max_values + 63) / 64),
      stride_(kKey + width_),
      key_(width_) {}

void JourneyTable::start_key(size_t journey) {
    key_[0] = journey;
    // Hash and comparison cover the full width, so value words that a shorter key leaves unused
    // must be zero.
    for (size_t i = 1; i < width_; ++i) key_[i] = 0;  // a few words: no call
    values_ = 0;
}

void JourneyTable::add_value(uint64_t bits, bool negative) {
    // -1 and the largest unsigned value have the same bits; the sign bit keeps their keys apart.
    if (negative) key_[1 + values_ / 64] |= uint64_t{1} << (values_ % 64);
    key_[1 + sign_words_ + values_] = bits;
    ++values_;
}

uint64_t JourneyTable::hash_of(const uint64_t* key) const {
    uint64_t h = 0x243F6A8885A308D3ull;
    for (size_t i = 0; i < width_; ++i) {
        h = (h ^ key[i]) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h;
}

uint32_t JourneyTable::find() const {
    if (slots_.empty()) return kNone;
    const uint64_t h = hash_of(key_.data());
    const uint64_t high = h & ~uint64_t{0xFFFFFFFF};
    for (size_t i = home(h);; i = (i + 1) & mask_) {
        const uint64_t s = slots_[i];
        if (s == 0) return kNone;
        if ((s & ~uint64_t{0xFFFFFFFF}) != high) continue;
        const auto e = static_cast<uint32_t>(s) - 1;
        if (std::memcmp(key_of(e), key_.data(), width_ * sizeof(uint64_t)) == 0) return e;
    }
}

uint32_t JourneyTable::add(uint64_t id) {
    // Growing comes first: it places every entry whose id is not 0, so the new one must not exist
    // yet. It also keeps at least half the slots empty, which is what ends a probe for an absent
    // key.
    if (used_ + 1 > slots_.size() / 2) grow();
    uint32_t e = 0;
    if (!free_.empty()) {
        e = free_.back();
        free_.pop_back();
    } else {
        e = new_entry();
    }
    const uint64_t h = hash_of(key_.data());
    uint64_t* w = words_.get() + static_cast<size_t>(e) * stride_;
    std::fill(w, w + kKey, 0);
    w[kHash] = h;
    w[kId] = id;
    std::memcpy(w + kKey, key_.data(), width_ * sizeof(uint64_t));
    size_t i = home(h);
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = slot_for(h, e);
    ++used_;
    return e;
}

void JourneyTable::remove(uint32_t entry) {
    const uint64_t h = word(entry, kHash);
    size_t i = home(h);
    while (static_cast<uint32_t>(slots_[i]) != entry + 1) i = (i + 1) & mask_;
    // Later entries of the run move back into the hole when their home
    // allows, so that no probe stops short.
    for (size_t j = (i + 1) & mask_; slots_[j] != 0; j = (j + 1) & mask_) {
        const size_t k = home(slots_[j]);
        // With the hole at 5 and an entry at 7, home 6 stays and home 4 moves. The second form
        // handles a run that wraps past the last slot.
        const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
        if (!stays) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = 0;
    word(entry, kId) = 0;
    free_.push_back(entry);
    --used_;
}

uint32_t JourneyTable::new_entry() {
    if (entries_ == capacity_) {
        const uint32_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
        const size_t words = static_cast<size_t>(capacity) * stride_;
        std::unique_ptr<uint64_t[], Free> grown(
            static_cast<uint64_t*>(::operator new[](words * sizeof(uint64_t), std::align_val_t{64})));
        if (entries_ > 0) {
            std::memcpy(grown.get(), words_.get(),
                        static_cast<size_t>(entries_) * stride_ * sizeof(uint64_t));
        }
        // The entries move here, so a reference from at() does not outlast an add that enlarges
        // the block.
        words_ = std::move(grown);
        capacity_ = capacity;
    }
    return entries_++;
}

void JourneyTable::grow() {
    const size_t count = slots_.empty() ? 1024 : slots_.size() * 2;
    slots_.assign(count, 0);
    mask_ = count - 1;
    for (uint32_t e = 0; e < entries_; ++e) {
        // The id 0 that remove leaves marks a free entry, which keeps its place in the block but
        // gets no slot.
        if (word(e, kId) == 0) continue;
        const uint64_t h = word(e, kHash);
        size_t i = home(h);
        while (slots_[i] != 0) i = (i + 1) & mask_;
        slots_[i] = slot_for(h, e);
    }
}

}  // namespace qm::json::records
