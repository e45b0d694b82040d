#include "qm-json/engine/parallel/chunk_cutter.h"

#include <algorithm>

#include "trace_file/trace_format.h"

namespace qm::json::engine {

ChunkCutter::ChunkCutter(std::span<const uint8_t> trace, std::string source_name, uint32_t max_id,
                         size_t chunk_bytes)
    : input_(trace.data(), trace.size()),
      reader_(input_, std::move(source_name), max_id),
      chunk_bytes_(std::max<size_t>(chunk_bytes, 1)) {}

uint64_t id_map_bytes(std::optional<uint32_t> highest_id) {
    constexpr uint64_t kInitialIds = 64;
    const uint64_t ids = highest_id ? std::max(kInitialIds, 2 * (uint64_t{*highest_id} + 1)) : kInitialIds;
    return 2 * sizeof(void*) * ids;
}

bool ChunkCutter::read_header() {
    if (reader_.read_header()) return true;
    finished_ = true;
    return false;
}

std::shared_ptr<const Bindings> ChunkCutter::snapshot() {
    if (bindings_changed_) {
        snapshot_ = std::make_shared<const Bindings>(bindings_.begin(), bindings_.end());
        bindings_changed_ = false;
    }
    return snapshot_;
}

bool ChunkCutter::cut(ChunkPlan& out) {
    if (finished_) return false;
    out.index = next_index_;
    out.begin = reader_.offset();
    out.first_seq = seq_;
    out.trace_start = trace_start_;
    out.bindings = snapshot();

    // Each chunk replays the bindings: a few thousand cost little beside a
    // chunk's conversion, but a trace that announces very many ids, or very
    // high ones (each chunk's iterator fills id maps up to the highest), gets
    // larger chunks (up to a limit that bounds their memory), so that the
    // replay stays a fraction of the work.
    constexpr uint64_t kFreeBindingBytes = 64 * 1024;
    constexpr uint64_t kFreeMapBytes = 1u << 20;
    constexpr uint64_t kLargestChunk = 4u << 20;
    const uint64_t maps = id_map_bytes(highest_id());
    const uint64_t heavy =
        std::max(binding_bytes_ > kFreeBindingBytes ? 4 * (binding_bytes_ - kFreeBindingBytes) : 0,
                 maps > kFreeMapBytes ? maps / 8 : 0);
    const uint64_t target = std::max<uint64_t>(chunk_bytes_, std::min(heavy, kLargestChunk));
    uint64_t end = out.begin;
    trace::Record record;
    for (;;) {
        const trace::ReadStatus status = reader_.next(record);
        if (status != trace::ReadStatus::record) {
            finished_ = true;  // the end, or a fault that the reader keeps
            break;
        }
        end = reader_.offset();
        if (record.kind == trace::RecordKind::id) {
            auto [it, fresh] = bindings_.try_emplace(record.id);
            if (fresh) binding_bytes_ += trace::kIdRecordFixedSize + record.name.size();
            it->second.assign(record.name);
            bindings_changed_ = true;
        } else {
            if (!trace_start_) trace_start_ = record.timestamp;
            ++seq_;
        }
        if (end - out.begin >= target) break;
    }
    out.end = end;
    out.id_map_bytes = id_map_bytes(highest_id());
    // An empty chunk is only worth its conversion as the first one.
    if (out.end == out.begin && out.index > 0) return false;
    ++next_index_;
    return true;
}

}  // namespace qm::json::engine
