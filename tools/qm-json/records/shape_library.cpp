/*
 * Keeps one RecordShape for each pair of event and call sequence: keep hashes the offered shape,
 * compares it step by step with those stored under the same hash, and returns the stored one when
 * the event matches too. Hashing runs outside the lock, but the search and the insertion share one
 * lock, so two threads offering the same shape end up with one.
 */
#include "qm-json/records/shape_library.h"

namespace qm::json::records {

namespace {

// The calls are the shape: formats by address, with what each one fills.
uint64_t hash_of(const RecordShape& s) {
    uint64_t h = s.steps.size();
    for (const ShapeStep& step : s.steps) {
        h = (h ^ reinterpret_cast<uintptr_t>(step.format)) * 0x9E3779B97F4A7C15ull;
        // The conversion and length are left out of the hash; shapes that differ only there
        // collide, and same_calls tells them apart.
        h ^= (static_cast<uint64_t>(step.field) << 8) ^ static_cast<uint64_t>(step.op);
    }
    return h;
}

bool same_calls(const RecordShape& a, const RecordShape& b) {
    if (a.steps.size() != b.steps.size()) return false;
    for (size_t i = 0; i < a.steps.size(); ++i) {
        const ShapeStep& x = a.steps[i];
        const ShapeStep& y = b.steps[i];
        if (x.format != y.format || x.op != y.op || x.conversion != y.conversion || x.length != y.length ||
            x.field != y.field)
            return false;
    }
    return true;
}

}  // namespace

const RecordShape* ShapeLibrary::keep(const void* event, std::unique_ptr<RecordShape> shape) {
    const uint64_t h = hash_of(*shape) ^ (reinterpret_cast<uintptr_t>(event) * 0x9E3779B97F4A7C15ull);
    std::lock_guard lock(mutex_);
    const auto [first, last] = shapes_.equal_range(h);
    for (auto it = first; it != last; ++it) {
        if (it->second.event == event && same_calls(*it->second.shape, *shape)) return it->second.shape.get();
    }
    return shapes_.emplace(h, Kept{event, std::move(shape)})->second.shape.get();
}

size_t ShapeLibrary::size() const {
    std::lock_guard lock(mutex_);
    return shapes_.size();
}

}  // namespace qm::json::records
