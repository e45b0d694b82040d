/*
 * Sums values into equal time columns over a span that can grow at either end, doubling the width
 * until the span, with the new index included, fits the limit.
 */
#include "qm-json/formats/html/rate_columns.h"

#include <algorithm>
#include <cmath>

namespace qm::json::formats::html {

RateColumns::RateColumns(size_t columns, uint64_t min_width)
    : max_columns_(std::max<size_t>(columns, 2)), width_(std::max<uint64_t>(min_width, 1)) {}

void RateColumns::widen() {
    width_ *= 2;
    const size_t new_base = base_ / 2;
    // Base 5 with four sums covers columns 5 to 8. Halved they are 2 to 4, so three sums: 5 alone,
    // 6 with 7, and 8 alone.
    std::vector<double> merged((base_ + sums_.size() - 1) / 2 - new_base + 1, 0);
    for (size_t j = 0; j < sums_.size(); ++j) merged[(base_ + j) / 2 - new_base] += sums_[j];
    sums_.swap(merged);
    base_ = new_base;
}

void RateColumns::add(uint64_t time, double value) {
    if (!std::isfinite(value)) return;
    size_t index = time / width_;
    while (!sums_.empty() && std::max(last_index(), index) - std::min(base_, index) >= max_columns_) {
        widen();
        index = time / width_;
    }
    if (sums_.empty()) {
        base_ = index;
        sums_.resize(1, 0);
    } else if (index < base_) {
        sums_.insert(sums_.begin(), base_ - index, 0);
        base_ = index;
    } else if (index > last_index()) {
        sums_.resize(index - base_ + 1, 0);
    }
    sums_[index - base_] += value;
    occurrences_ += 1;
}

}  // namespace qm::json::formats::html
