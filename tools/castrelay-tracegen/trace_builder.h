// Writes occurrences by event name: the first occurrence of a name is preceded
// by an id record that announces it, ids counting up from 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "castrelay-tracegen/damage.h"
#include "castrelay_encoders.h"
#include "trace_file/trace_writer.h"

namespace castrelay::tracegen {

class TraceBuilder {
  public:
    explicit TraceBuilder(qm::trace::TraceWriter& writer) : writer_(writer) {}

    // An id that no name may get, so that occurrences under it stay unknown.
    void reserve_id(uint32_t id) { reserved_.insert(id); }
    // Damages named occurrences as it decides (not owned; null: none).
    void damage_with(OccurrenceDamage* damage) { damage_ = damage; }

    template <Event E>
    void emit(uint64_t timestamp, const typename RecordOf<E>::type& record) {
        payload_.clear();
        PayloadWriter w(payload_);
        encode(w, record);
        write_named(event_name(E), timestamp, payload_);
    }

    void write_named(std::string_view name, uint64_t timestamp, std::span<const uint8_t> payload);
    // An occurrence under an id that no record announces.
    void write_unannounced(uint32_t id, uint64_t timestamp, std::span<const uint8_t> payload);

    uint64_t events() const { return events_; }

  private:
    qm::trace::TraceWriter& writer_;
    std::unordered_map<std::string, uint32_t> ids_;
    std::unordered_set<uint32_t> reserved_;
    uint32_t next_id_ = 0;
    uint64_t events_ = 0;
    std::vector<uint8_t> payload_;
    OccurrenceDamage* damage_ = nullptr;
};

}  // namespace castrelay::tracegen
