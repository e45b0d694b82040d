// The sums behind the health figures of one session, or of a whole trace:
// what each rate added up to, how many markers of each kind, each counter
// track's values and how long it held zero, and each journey kind's times
// from the first step to the last. Counts and integer sums are exact;
// counters keep their smallest and largest value as they came, and their
// quantiles are exact while a track takes at most kExactValues distinct
// values, then come from the same log bins as the latencies (within 1/64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qm-json/formats/html/log_histogram.h"
#include "qm-json/records/record_view.h"

namespace qm::json::formats::html {

// A rate's occurrences and the sum of its values: integers summed exactly,
// anything else (a negative or fractional value) apart.
struct RateTotal {
    uint64_t occurrences = 0;
    uint64_t whole = 0;
    double other = 0;
    bool inexact = false;  // some value was no integer of 0 or more

    void add(const records::Number& value);
    void add_one() {
        occurrences += 1;
        whole += 1;
    }
};

// The values of one counter track.
class CounterValues {
  public:
    void add(const records::Number& value);
    // Adds the samples and times of another track (or session).
    void merge(const CounterValues& other);

    uint64_t samples() const { return samples_; }
    double min() const { return min_; }
    double max() const { return max_; }
    static constexpr size_t kExactValues = 1024;

    // The value at quantile q by nearest rank: exact while few values are
    // distinct, else from the bins, where values count as their nearest
    // integer.
    double quantile(double q) const;
    bool exact() const { return !too_many_values_; }

    uint64_t zero_ns = 0;      // how long the value in force was 0
    uint64_t observed_ns = 0;  // from the first sample to the session's end

  private:
    uint64_t samples_ = 0;
    double min_ = 0;
    double max_ = 0;
    std::map<double, uint64_t> values_;  // while there are few
    // The count of the last sample's value. A copy starts without one: it
    // would point into the other's map.
    struct LastValue {
        uint64_t* count = nullptr;
        double value = 0;
        LastValue() = default;
        LastValue(const LastValue&) {}
        LastValue& operator=(const LastValue& other) {
            if (this != &other) count = nullptr;
            return *this;
        }
    };
    LastValue last_;
    bool too_many_values_ = false;
    LogHistogram at_least_zero_;
    std::unique_ptr<LogHistogram> below_zero_;  // their magnitudes; most tracks have none
};

struct PlaybackTally {
    std::vector<RateTotal> rates;                   // by rate index
    std::vector<uint64_t> markers;                  // by marker kind
    std::map<std::string, CounterValues> counters;  // by track, "<stage>.<field>"
    std::vector<LogHistogram> end_to_end;           // by journey index

    PlaybackTally() = default;
    PlaybackTally(size_t rates, size_t marker_kinds, size_t journeys)
        : rates(rates), markers(marker_kinds, 0), end_to_end(journeys) {}
};

}  // namespace qm::json::formats::html
