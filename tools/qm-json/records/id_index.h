// An index from 64-bit ids to small integers (where a journey's entry lies)
// that entries also leave: open addressing with linear probing, a removed
// entry's run moved back so that no probe stops short. Nothing is allocated
// per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::json::records {

class IdIndex {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    uint32_t find(uint64_t id) const {
        if (slots_.empty()) return kNone;
        for (size_t i = home(id);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.value == kNone) return kNone;
            if (s.id == id) return s.value;
        }
    }
    // id must not be there yet; value must not be kNone.
    void add(uint64_t id, uint32_t value) {
        if (used_ + 1 > slots_.size() / 2) grow();
        size_t i = home(id);
        while (slots_[i].value != kNone) i = (i + 1) & mask_;
        slots_[i] = {id, value};
        ++used_;
    }
    void remove(uint64_t id) {
        if (slots_.empty()) return;
        size_t i = home(id);
        for (;; i = (i + 1) & mask_) {
            if (slots_[i].value == kNone) return;
            if (slots_[i].id == id) break;
        }
        for (size_t j = (i + 1) & mask_; slots_[j].value != kNone; j = (j + 1) & mask_) {
            const size_t k = home(slots_[j].id);
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].value = kNone;
        --used_;
    }
    size_t size() const { return used_; }

  private:
    struct Slot {
        uint64_t id = 0;
        uint32_t value = kNone;  // kNone: empty
    };
    size_t home(uint64_t id) const { return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.value == kNone) continue;
            size_t i = home(s.id);
            while (slots_[i].value != kNone) i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
};

}  // namespace qm::json::records
