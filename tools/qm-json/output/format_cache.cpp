/*
 * Fills the table that find searches: remember decides whether a classified format is kept, grow
 * makes room, and insert places the entry by linear probing. Single entries are never removed, so
 * probe chains stay unbroken.
 */
#include "qm-json/output/format_cache.h"

#include <cstring>

namespace qm::json::output {

void FormatCache::remember(const char* format, FormatClass what) {
    // The whole text must lie in the segment, or its end could change.
    const auto* end = static_cast<const char*>(segments_->end_of(format));
    // The terminating NUL counts too: a 5-byte literal with 5 bytes left in the segment is not
    // remembered.
    if (what.kind == FormatKind::literal && what.length >= static_cast<size_t>(end - format)) return;
    // At least half the slots stay null, which ends every probe loop. With 256 slots the 129th
    // format doubles the table.
    if (used_ + 1 > (mask_ + 1) / 2 && !grow()) return;
    FormatOp op{};
    op.key = format;
    op.what = what;
    if (what.kind == FormatKind::literal && what.length <= FormatOp::kInlineText) {
        std::memcpy(op.text, format, what.length);
        op.inline_text = true;
    }
    insert(op);
}

void FormatCache::insert(const FormatOp& op) {
    size_t i = slot_of(op.key);
    while (slots_[i].key != nullptr) i = (i + 1) & mask_;
    slots_[i] = op;
    ++used_;
}

bool FormatCache::grow() {
    const size_t old_count = slots_ != nullptr ? mask_ + 1 : 0;
    const size_t count = old_count == 0 ? kInitialSlots : old_count * 2;
    if (count > kMaxSlots) return false;
    std::unique_ptr<FormatOp[]> old = std::move(slots_);
    slots_ = std::make_unique<FormatOp[]>(count);  // zeroed: every key null
    mask_ = count - 1;
    used_ = 0;
    // The slot depends on mask_, so entries are placed anew, not copied across.
    for (size_t i = 0; i < old_count; ++i) {
        if (old[i].key != nullptr) insert(old[i]);
    }
    return true;
}

}  // namespace qm::json::output
