/*
 * Counts values in log-linear bins and reads quantiles back from the counts. bin_of and bounds_of
 * are inverses and must change together.
 */
#include "qm-json/formats/html/log_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qm::json::formats::html {

size_t LogHistogram::bin_of(uint64_t value) {
    if (value < kSub) return static_cast<size_t>(value);
    const unsigned exponent = 63 - static_cast<unsigned>(std::countl_zero(value));
    // For 100 the exponent is 6 and the shift 1; 100 >> 1 is 50, whose low five bits are 18, so
    // the bin is 32 + 32 + 18 = 82. bounds_of(82) gives back 100 to 101.
    const unsigned shift = exponent - kSubBits;
    const uint64_t sub = (value >> shift) & (kSub - 1);
    return static_cast<size_t>(kSub + uint64_t{shift} * kSub + sub);
}

LogHistogram::Bin LogHistogram::bounds_of(size_t bin) {
    if (bin < kSub) return {bin, bin, 0};
    const uint64_t shift = (bin - kSub) / kSub;
    const uint64_t sub = (bin - kSub) % kSub;
    const uint64_t lower = (kSub + sub) << shift;
    // Adding the width less one keeps the top bin's upper bound from overflowing.
    return {lower, lower + ((uint64_t{1} << shift) - 1), 0};
}

void LogHistogram::add(uint64_t value) {
    counts_[bin_of(value)] += 1;
    count_ += 1;
    sum_ += static_cast<double>(value);
    min_ = std::min(min_, value);
    max_ = std::max(max_, value);
}

void LogHistogram::merge(const LogHistogram& other) {
    if (other.count_ == 0) return;
    for (size_t b = 0; b < kBins; ++b) counts_[b] += other.counts_[b];
    count_ += other.count_;
    sum_ += other.sum_;
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
}

uint64_t LogHistogram::quantile(double q) const {
    if (count_ == 0) return 0;
    // The median of 5 values is rank ceil(2.5) = 3; q = 0 is raised to rank 1.
    const double wanted = std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(count_));
    return at_rank(std::max<uint64_t>(1, static_cast<uint64_t>(wanted)));
}

uint64_t LogHistogram::at_rank(uint64_t rank) const {
    if (count_ == 0) return 0;
    uint64_t seen = 0;
    for (size_t b = 0; b < kBins; ++b) {
        seen += counts_[b];
        if (seen >= rank) {
            const Bin bin = bounds_of(b);
            // A lone 1000 lies in the bin 992 to 1007, whose middle is 999; the clamp returns
            // 1000.
            return std::clamp(bin.lower + (bin.upper - bin.lower) / 2, min_, max_);
        }
    }
    return max_;
}

std::vector<LogHistogram::Bin> LogHistogram::bins() const {
    std::vector<Bin> out;
    for (size_t b = 0; b < kBins; ++b) {
        if (counts_[b] == 0) continue;
        Bin bin = bounds_of(b);
        bin.count = counts_[b];
        out.push_back(bin);
    }
    return out;
}

}  // namespace qm::json::formats::html
