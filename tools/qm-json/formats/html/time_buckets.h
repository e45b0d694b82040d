// A time series of any length kept in a fixed number of columns: each column
// holds its samples' count and sum and its first, last, smallest and largest
// sample with their times. When a sample lands beyond the last column, every
// column doubles its width and neighbours merge, so memory stays bounded while
// the span grows. Drawing the four kept samples of each column in time order
// gives the same line as drawing every sample at one pixel per column: spikes
// and dips survive however many samples a column swallowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qm::json::formats::html {

struct Sample {
    uint64_t time = 0;  // nanoseconds since the trace's start
    double value = 0;
};

class TimeBuckets {
  public:
    struct Column {
        uint64_t count = 0;
        double sum = 0;
        Sample first, last, min, max;
    };

    // columns: how many columns at most; min_width: the narrowest a column
    // may be, in nanoseconds (a power of two works best).
    explicit TimeBuckets(size_t columns = 2048, uint64_t min_width = 1);

    void add(uint64_t time, double value);

    uint64_t width() const { return width_; }
    uint64_t samples() const { return samples_; }
    bool empty() const { return samples_ == 0; }
    // The column that starts at index * width(); index counts from time 0.
    // Columns before first_index() and after last_index() are empty.
    size_t first_index() const { return base_; }
    size_t last_index() const { return base_ + columns_.size() - 1; }
    const Column& column(size_t index) const { return columns_[index - base_]; }

    // The first, smallest, largest and last sample of every column, in time
    // order, each once.
    std::vector<Sample> shape() const;
    // Whether shape() leaves samples out.
    bool reduced() const;

  private:
    size_t index_of(uint64_t time) const;
    void widen();

    size_t max_columns_;
    uint64_t width_;
    // log2 of width_ while it is a power of two (it only ever doubles):
    // a shift in place of a division for every sample. -1: it is not.
    int shift_ = -1;
    uint64_t samples_ = 0;
    size_t base_ = 0;  // index of columns_[0]
    std::vector<Column> columns_;
};

}  // namespace qm::json::formats::html
