// Maps from integers or addresses (a session, a track, an event's
// descriptor, a record's shape) to what a reader keeps about them: open
// addressing, the key's bits spread by a multiply, found in a probe or two.
// Values stay where they are when the map grows (each lives in a block of
// its own), so a reference to one may be kept; nothing is ever removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm::json::records {

template <typename Value>
class IntegerMap {
  public:
    // The value of key, made with Value() on first sight.
    Value& operator[](uint64_t key) { return *find_or_add(key, nullptr); }
    // The value of key; *added tells whether it was made now.
    Value& get(uint64_t key, bool* added) { return *find_or_add(key, added); }
    // The value of key, or null.
    Value* find(uint64_t key) const {
        if (slots_.empty()) return nullptr;
        for (size_t i = slot_of(key);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.value == nullptr) return nullptr;
            if (s.key == key) return s.value;
        }
    }
    size_t size() const { return values_.size(); }

  private:
    struct Slot {
        uint64_t key = 0;
        Value* value = nullptr;  // null: empty
    };
    size_t mask() const { return slots_.size() - 1; }
    size_t slot_of(uint64_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    Value* find_or_add(uint64_t key, bool* added) {
        if (values_.size() + 1 > slots_.size() / 2) grow();
        for (size_t i = slot_of(key);; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.value != nullptr && s.key == key) {
                if (added != nullptr) *added = false;
                return s.value;
            }
            if (s.value == nullptr) {
                values_.push_back(std::make_unique<Value>());
                s = {key, values_.back().get()};
                if (added != nullptr) *added = true;
                return s.value;
            }
        }
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
        for (const Slot& s : old) {
            if (s.value == nullptr) continue;
            size_t i = slot_of(s.key);
            while (slots_[i].value != nullptr) i = (i + 1) & mask();
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<Value>> values_;
};

// The same keyed by address.
template <typename Value>
class PointerMap {
  public:
    Value& operator[](const void* key) { return map_[reinterpret_cast<uintptr_t>(key)]; }

  private:
    IntegerMap<Value> map_;
};

}  // namespace qm::json::records
