/*
 * Gives names their ids and writes the records. An id is settled at a name's first occurrence, so
 * reservations must come before that.
 */
#include "castrelay-tracegen/trace_builder.h"

namespace castrelay::tracegen {

void TraceBuilder::write_named(std::string_view name, uint64_t timestamp, std::span<const uint8_t> payload) {
    auto it = ids_.find(std::string(name));
    if (it == ids_.end()) {
        while (reserved_.count(next_id_) != 0) ++next_id_;
        it = ids_.emplace(std::string(name), next_id_++).first;
        writer_.write_id(it->second, name);
    }
    uint32_t id = it->second;
    size_t size = payload.size();
    // Works on copies and after the announcement, so ids_ stays intact. The size must not grow
    // beyond the payload, as first(size) requires.
    if (damage_ != nullptr) damage_->decide(&id, &size);
    writer_.write_event(id, timestamp, payload.first(size));
    ++events_;
}

void TraceBuilder::write_unannounced(uint32_t id, uint64_t timestamp, std::span<const uint8_t> payload) {
    writer_.write_event(id, timestamp, payload);
    ++events_;
}

}  // namespace castrelay::tracegen
