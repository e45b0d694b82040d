// The journeys the timeline follows, by key: a journey's index and its key
// values, as integers of a fixed width (the longest key of the rules). Each
// entry, its key and what is known of the journey, lies in one run of words
// of one block, reused as journeys end; an open-addressing index holds each
// entry's number with a part of its hash, so that a probe touches the entry
// only when that part matches. Nothing per journey is allocated, and the
// whole table goes in a few frees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm::json::records {

class JourneyTable {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // Keys of at most max_values values.
    explicit JourneyTable(size_t max_values);

    // A key: the journey's index, then each value's bits and whether it is
    // a negative integer. Built in place, then looked up or added.
    void start_key(size_t journey);
    void add_value(uint64_t bits, bool negative);

    // The entry of the key built last, or kNone.
    uint32_t find() const;
    // Adds the key built last (which must not be there), for journey id.
    uint32_t add(uint64_t id);
    void remove(uint32_t entry);

    // What is known of an entry's journey; id 0: the entry is free.
    struct Journey {
        uint64_t id;
        uint64_t timestamp;
        uint32_t stage;  // journeys lie on the rules' stages, never on none
        uint32_t steps;
    };
    Journey& at(uint32_t entry) { return *reinterpret_cast<Journey*>(&word(entry, kId)); }
    uint64_t id(uint32_t entry) const { return words_.get()[static_cast<size_t>(entry) * stride_ + kId]; }
    size_t size() const { return used_; }

  private:
    // An entry: its hash, its journey, its key; eight words for keys of two
    // values, one cache line.
    enum Word : size_t { kHash, kId, kKey = kId + sizeof(Journey) / sizeof(uint64_t) };

    uint64_t& word(uint32_t entry, size_t w) {
        return words_.get()[static_cast<size_t>(entry) * stride_ + w];
    }
    const uint64_t* key_of(uint32_t entry) const {
        return words_.get() + static_cast<size_t>(entry) * stride_ + kKey;
    }
    struct Free {
        void operator()(uint64_t* p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    uint32_t new_entry();
    uint64_t hash_of(const uint64_t* key) const;
    // From the hash's high half, which the slot keeps too.
    size_t home(uint64_t hash) const { return static_cast<size_t>(hash >> 32) & mask_; }
    static uint64_t slot_for(uint64_t hash, uint32_t entry) {
        return (hash & ~uint64_t{0xFFFFFFFF}) | (entry + 1u);
    }
    void grow();

    size_t width_;       // key words: the index, the sign bits, the values
    size_t sign_words_;  // sign bits come 64 to a word
    size_t stride_;
    std::vector<uint64_t> key_;  // the one being built
    size_t values_ = 0;          // in key_

    std::unique_ptr<uint64_t[], Free> words_;  // stride_ words per entry, from a cache line's start
    uint32_t entries_ = 0;                     // made so far
    uint32_t capacity_ = 0;
    std::vector<uint32_t> free_;
    // High half: the hash's; low half: entry + 1 (0 is an empty slot).
    std::vector<uint64_t> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
};

}  // namespace qm::json::records
