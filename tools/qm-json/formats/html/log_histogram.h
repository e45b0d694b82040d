// A distribution of durations in nanoseconds, in fixed log-linear bins:
// values below 32 have a bin each; above, every power of two is cut into 32
// bins of equal width. A bin is at most 1/32 of its lower bound wide, so a
// quantile read as the middle of its bin is within 1/64 (1.6 %) of the true
// value, from nanoseconds to centuries, in 15 KiB per distribution whatever
// the count. Unlike a sketch that keeps samples, it is exact in its counts
// and the same for the same values in any order.
// Count, sum, smallest and largest value are kept exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::json::formats::html {

class LogHistogram {
  public:
    static constexpr unsigned kSubBits = 5;
    static constexpr uint64_t kSub = uint64_t{1} << kSubBits;
    static constexpr size_t kBins = kSub + (64 - kSubBits) * kSub;

    struct Bin {
        uint64_t lower = 0;  // smallest value of the bin
        uint64_t upper = 0;  // largest value of the bin
        uint64_t count = 0;
    };

    void add(uint64_t value);
    // Adds every value of other.
    void merge(const LogHistogram& other);

    uint64_t count() const { return count_; }
    uint64_t min() const { return min_; }
    uint64_t max() const { return max_; }
    double mean() const { return count_ == 0 ? 0 : sum_ / static_cast<double>(count_); }
    // The value at quantile q in [0, 1] by nearest rank: the middle of the bin
    // that holds it, kept within the smallest and largest value seen. 0 when
    // empty.
    uint64_t quantile(double q) const;
    // The same for the value of this rank from the smallest (1 is the
    // smallest; past count() the largest).
    uint64_t at_rank(uint64_t rank) const;
    // The bins that hold values, in rising order.
    std::vector<Bin> bins() const;

    static size_t bin_of(uint64_t value);
    static Bin bounds_of(size_t bin);

  private:
    std::array<uint64_t, kBins> counts_{};
    uint64_t count_ = 0;
    double sum_ = 0;
    uint64_t min_ = UINT64_MAX;
    uint64_t max_ = 0;
};

}  // namespace qm::json::formats::html
