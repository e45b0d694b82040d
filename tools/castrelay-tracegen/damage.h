// Faults put into a trace on purpose, for the tools that must survive them:
//   truncate      the file ends inside a record (OFFSET, default the middle)
//   garbage-tail  from the first record boundary at or after OFFSET on,
//                 random bytes that start with no record kind
//   unknown-ids   each occurrence with probability RATE goes under an id that
//                 is never announced
//   bad-payloads  each occurrence with probability RATE keeps only the first
//                 half of its payload, too little to decode
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "castrelay-tracegen/rng.h"

namespace castrelay::tracegen {

enum class DamageKind { truncate, garbage_tail, unknown_ids, bad_payloads };

std::optional<DamageKind> damage_kind(std::string_view name);
std::vector<std::string> damage_names();
// Whether the kind works on the whole file's bytes (offset) or on each
// occurrence (rate).
bool damages_bytes(DamageKind kind);

// The first unannounced id; names get ids counting up from 0 and the
// catalogue has far fewer, and readers take ids up to 1,048,575.
inline constexpr uint32_t kFirstUnannouncedId = 1'000'000;

// Decides for each occurrence, in order, what becomes of it.
class OccurrenceDamage {
  public:
    OccurrenceDamage(DamageKind kind, double rate, uint64_t seed);
    // Moves *id to an unannounced one or cuts *payload_size, or neither.
    void decide(uint32_t* id, size_t* payload_size);
    uint64_t damaged() const { return damaged_; }

  private:
    DamageKind kind_;
    double rate_;
    Rng rng_;
    uint64_t damaged_ = 0;
};

// Cuts or garbles a whole trace. False with *error when the offset is not
// inside the trace; without an offset, the middle.
bool damage_bytes(std::vector<uint8_t>& bytes, DamageKind kind, std::optional<uint64_t> offset, uint64_t seed,
                  std::string* error);

}  // namespace castrelay::tracegen
