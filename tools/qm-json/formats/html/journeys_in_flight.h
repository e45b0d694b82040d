// The journeys the report follows until they end, by id: entries in one
// block, reused as journeys end, found through an id index, and a queue of
// ids in the order the journeys began (ids only grow) that gives the oldest
// and the order in which the last ones are measured. The first steps of each
// live in its entry: following a journey allocates nothing, and all of them
// go in a few frees.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm-json/records/id_index.h"
#include "qm-json/records/record_view.h"

namespace qm::json::formats::html {

class JourneysInFlight {
  public:
    // Small, for there are many: the event's name (the rule's own string),
    // the stage and the time.
    struct Step {
        Step() = default;
        Step(std::string_view event, size_t stage, uint64_t time)
            : name(event.data()),
              name_size(static_cast<uint32_t>(event.size())),
              stage(static_cast<uint32_t>(stage)),
              time(time) {}
        std::string_view event() const { return {name, name_size}; }

        const char* name = nullptr;
        uint32_t name_size = 0;
        uint32_t stage = 0;  // journeys lie on the rules' stages
        uint64_t time = 0;
    };
    // A key value: a number, kept in two words.
    struct KeyValue {
        bool known = false;
        records::Number::Kind kind = records::Number::Kind::unsigned_integer;
        uint64_t bits = 0;
        std::optional<records::Number> number() const {
            if (!known) return std::nullopt;
            records::Number n;
            n.kind = kind;
            if (kind == records::Number::Kind::unsigned_integer) n.u = bits;
            if (kind == records::Number::Kind::signed_integer) n.i = static_cast<int64_t>(bits);
            if (kind == records::Number::Kind::real) n.d = std::bit_cast<double>(bits);
            return n;
        }
        static KeyValue of(const std::optional<records::Number>& n) {
            KeyValue v;
            if (!n) return v;
            v.known = true;
            v.kind = n->kind;
            v.bits = n->kind == records::Number::Kind::unsigned_integer ? n->u
                     : n->kind == records::Number::Kind::signed_integer ? static_cast<uint64_t>(n->i)
                                                                        : std::bit_cast<uint64_t>(n->d);
            return v;
        }
    };
    struct Journey {
        uint64_t id = 0;
        size_t journey = 0;  // index into TimelineRules::journeys
        uint32_t process = 0;
        uint32_t steps = 0;
        // The key's fields at the first step, named when the journey is
        // among the slowest: most are not, and naming costs.
        const std::vector<std::string>* key_paths = nullptr;
        std::array<KeyValue, 4> key;
        std::array<Step, 8> first;
        std::vector<Step> more;  // past the first ones

        const Step& step(size_t i) const { return i < first.size() ? first[i] : more[i - first.size()]; }
        void add(const Step& s) {
            if (steps < first.size()) {
                first[steps] = s;
            } else {
                more.push_back(s);
            }
            ++steps;
        }
    };

    // Room for this many at once, made now rather than by growing: the
    // entries are large, and a block that doubles is copied each time.
    void reserve(size_t journeys) { entries_.reserve(journeys); }
    // A new journey, of an id above every one before.
    Journey& add(uint64_t id, size_t journey, uint32_t process);
    Journey* find(uint64_t id) {
        const uint32_t e = index_.find(id);
        return e != records::IdIndex::kNone ? &entries_[e] : nullptr;
    }
    // The live journey of the lowest id, or null.
    Journey* oldest();
    void remove(Journey& j);
    size_t size() const { return index_.size(); }
    // Each live journey, oldest first.
    template <typename Visit>
    void each(Visit visit) {
        for (const uint64_t id : order_) {
            if (Journey* j = find(id)) visit(*j);
        }
    }

  private:
    std::vector<Journey> entries_;
    std::vector<uint32_t> free_;
    records::IdIndex index_;
    std::deque<uint64_t> order_;  // ids of ended journeys stay until they reach the front
};

}  // namespace qm::json::formats::html
