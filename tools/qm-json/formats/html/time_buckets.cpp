/*
 * Reduces a stream of samples to a bounded row of equally wide columns. add() finds a sample's
 * column by its time, first calling widen() as often as needed when the row would span too many
 * columns, and take() then updates that column's figures. Columns cover only the stretch from the
 * earliest sample's to the latest's, with base_ as the index of the first. shape() turns the
 * columns back into a short list of samples for drawing.
 */
#include "qm-json/formats/html/time_buckets.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qm::json::formats::html {

namespace {

// Samples may come out of time order, so first and last go by time, not arrival. Of samples with
// the same time, first keeps the one added earliest and last the one added latest; of equal
// values, min and max keep the one added earliest.
void take(TimeBuckets::Column& c, const Sample& s) {
    if (c.count == 0) {
        c.first = c.last = c.min = c.max = s;
    } else {
        if (s.time < c.first.time) c.first = s;
        if (s.time >= c.last.time) c.last = s;
        if (s.value < c.min.value) c.min = s;
        if (s.value > c.max.value) c.max = s;
    }
    c.count += 1;
    c.sum += s.value;
}

// b holds later times than a.
void merge_into(TimeBuckets::Column& a, const TimeBuckets::Column& b) {
    if (b.count == 0) return;
    // An empty column's samples are zeros, not data: comparing with them could leave a false
    // minimum or maximum of 0.
    if (a.count == 0) {
        a = b;
        return;
    }
    if (b.first.time < a.first.time) a.first = b.first;
    if (b.last.time >= a.last.time) a.last = b.last;
    if (b.min.value < a.min.value) a.min = b.min;
    if (b.max.value > a.max.value) a.max = b.max;
    a.count += b.count;
    a.sum += b.sum;
}

}  // namespace

TimeBuckets::TimeBuckets(size_t columns, uint64_t min_width)
    : max_columns_(std::max<size_t>(columns, 2)),
      width_(std::max<uint64_t>(min_width, 1)),
      shift_(std::has_single_bit(width_) ? std::countr_zero(width_) : -1) {}

size_t TimeBuckets::index_of(uint64_t time) const {
    return static_cast<size_t>(shift_ >= 0 ? time >> shift_ : time / width_);
}

void TimeBuckets::widen() {
    width_ *= 2;
    if (shift_ >= 0) ++shift_;
    const size_t new_base = base_ / 2;
    // Columns 3 to 6 become 1 to 3: the new base is 1 and the count is 6 / 2 - 1 + 1 = 3.
    const size_t count = columns_.empty() ? 0 : (base_ + columns_.size() - 1) / 2 - new_base + 1;
    // In place, in order: a column's target is never after it, and every
    // column before it has been read by then. Nothing is allocated.
    size_t target = SIZE_MAX;
    for (size_t j = 0; j < columns_.size(); ++j) {
        // A copy, since the target may be this very slot, which is cleared before the merge.
        const Column from = columns_[j];
        const size_t to = (base_ + j) / 2 - new_base;
        if (to != target) {
            target = to;
            columns_[to] = Column{};
        }
        merge_into(columns_[to], from);
    }
    columns_.resize(count);
    base_ = new_base;
}

void TimeBuckets::add(uint64_t time, double value) {
    // A NaN or an infinity would spoil the column's sum for good.
    if (!std::isfinite(value)) return;
    size_t index = index_of(time);
    // Samples come mostly in time order: most land in a column there is.
    if (index >= base_ && index - base_ < columns_.size()) {
        take(columns_[index - base_], {time, value});
        samples_ += 1;
        return;
    }
    // The row may have to grow at either end. Doubling the width halves the indexes, so the
    // sample's own must be computed again each time.
    while (!columns_.empty()) {
        const size_t lo = std::min(base_, index);
        const size_t hi = std::max(last_index(), index);
        if (hi - lo < max_columns_) break;
        widen();
        index = index_of(time);
    }
    if (columns_.empty()) {
        base_ = index;
        columns_.resize(1);
    } else if (index < base_) {
        columns_.insert(columns_.begin(), base_ - index, Column{});
        base_ = index;
    } else if (index > last_index()) {
        columns_.resize(index - base_ + 1);
    }
    take(columns_[index - base_], {time, value});
    samples_ += 1;
}

std::vector<Sample> TimeBuckets::shape() const {
    std::vector<Sample> out;
    for (const Column& c : columns_) {
        if (c.count == 0) continue;
        Sample kept[4] = {c.first, c.min, c.max, c.last};
        // By time, ties as they stand: an insertion sort, stable and with
        // no buffer to allocate.
        for (size_t i = 1; i < 4; ++i) {
            for (size_t k = i; k > 0 && kept[k].time < kept[k - 1].time; --k) std::swap(kept[k], kept[k - 1]);
        }
        const size_t from = out.size();
        for (const Sample& s : kept) {
            const bool seen =
                std::any_of(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                            [&](const Sample& o) { return o.time == s.time && o.value == s.value; });
            if (!seen) out.push_back(s);
        }
    }
    return out;
}

// Builds the whole shape on each call. Values 1, 5, 3, 2 in one column leave 1, 5 and 2, so three
// of four samples, and the result is true.
bool TimeBuckets::reduced() const { return shape().size() < samples_; }

}  // namespace qm::json::formats::html
