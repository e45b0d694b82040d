// A rate's counts (or sums of a field) in a fixed number of columns of equal
// width from time 0. When an occurrence lands beyond the last column, every
// column doubles its width and neighbours add up, so memory stays bounded
// while the span grows. The page adds neighbouring columns into windows a
// person reads and divides each window by the time it covers; the columns
// only need to be fine enough for that, and they keep nothing but a sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::json::formats::html {

class RateColumns {
  public:
    // columns: how many columns at most; min_width: the narrowest a column
    // may be, in nanoseconds.
    explicit RateColumns(size_t columns = 4096, uint64_t min_width = 1'000'000);

    void add(uint64_t time, double value);

    uint64_t width() const { return width_; }
    uint64_t occurrences() const { return occurrences_; }
    // The column that starts at index * width(); columns before
    // first_index() and after last_index() are empty.
    size_t first_index() const { return base_; }
    size_t last_index() const { return base_ + sums_.size() - 1; }
    double sum(size_t index) const { return sums_[index - base_]; }

  private:
    void widen();

    size_t max_columns_;
    uint64_t width_;
    uint64_t occurrences_ = 0;
    size_t base_ = 0;  // index of sums_[0]
    std::vector<double> sums_;
};

}  // namespace qm::json::formats::html
