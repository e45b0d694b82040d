/*
 * Adds up rate and counter values one at a time and answers quantiles over the counters. A finite
 * counter value updates the minimum and maximum, an exact count per distinct value, and one of two
 * log histograms chosen by sign. When the exact counts outgrow their limit they are dropped, and
 * the histograms already hold those samples. Nothing here turns the exact counts back on, and
 * quantile reads whichever form is in force.
 */
#include "qm-json/formats/html/playback_tally.h"

#include <algorithm>
#include <cmath>

namespace qm::json::formats::html {

// A signed 3 goes to whole and -3 to other; a real goes to other even when it is a whole number,
// so 3.0 marks the sum inexact. A non-finite real counts as an occurrence but adds to neither sum.
void RateTotal::add(const records::Number& value) {
    occurrences += 1;
    switch (value.kind) {
        case records::Number::Kind::unsigned_integer:
            whole += value.u;
            return;
        case records::Number::Kind::signed_integer:
            if (value.i >= 0) {
                whole += static_cast<uint64_t>(value.i);
                return;
            }
            break;
        case records::Number::Kind::real:
            if (!std::isfinite(value.d)) return;  // as the plotted rate skips it
            break;
    }
    other += value.as_double();
    inexact = true;
}

void CounterValues::add(const records::Number& value) {
    const double v = value.as_double();
    if (!std::isfinite(v)) return;
    if (samples_ == 0 || v < min_) min_ = v;
    if (samples_ == 0 || v > max_) max_ = v;
    samples_ += 1;
    if (!too_many_values_) {
        // A track often holds its value from one sample to the next: the
        // value's entry is kept rather than looked up again (map entries stay
        // where they are; == is the map's own equivalence here, for -0 too).
        if (last_.count == nullptr || last_.value != v) {
            last_.count = &values_[v];
            last_.value = v;
        }
        *last_.count += 1;
        if (values_.size() > kExactValues) {
            too_many_values_ = true;
            values_.clear();
            last_.count = nullptr;
        }
    }
    // -0.4 rounds to -0, which passes >= 0, so below_zero_ holds magnitudes of 1 and up. 1.8e19
    // lies just under 2^64: larger values are capped first, because casting a double outside
    // uint64_t's range is undefined.
    const double rounded = std::nearbyint(v);
    if (rounded >= 0) {
        at_least_zero_.add(rounded >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(rounded));
    } else {
        if (!below_zero_) below_zero_ = std::make_unique<LogHistogram>();
        below_zero_->add(-rounded >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(-rounded));
    }
}

void CounterValues::merge(const CounterValues& other) {
    zero_ns += other.zero_ns;
    observed_ns += other.observed_ns;
    if (other.samples_ == 0) return;
    if (samples_ == 0 || other.min_ < min_) min_ = other.min_;
    if (samples_ == 0 || other.max_ > max_) max_ = other.max_;
    samples_ += other.samples_;
    too_many_values_ = too_many_values_ || other.too_many_values_;
    if (!too_many_values_) {
        for (const auto& [v, n] : other.values_) values_[v] += n;
        too_many_values_ = values_.size() > kExactValues;
    }
    if (too_many_values_) {
        values_.clear();
        last_.count = nullptr;
    }
    at_least_zero_.merge(other.at_least_zero_);
    if (other.below_zero_) {
        if (!below_zero_) below_zero_ = std::make_unique<LogHistogram>();
        below_zero_->merge(*other.below_zero_);
    }
}

double CounterValues::quantile(double q) const {
    if (samples_ == 0) return 0;
    // The rank among all values; the negative ones come first, largest
    // magnitude first.
    const uint64_t negatives = below_zero_ ? below_zero_->count() : 0;
    // Five samples at q = 0.5 give ceil(2.5) = rank 3; q = 0 gives 0, which the next line lifts to
    // rank 1.
    const double wanted = std::ceil(std::fmin(std::fmax(q, 0.0), 1.0) * static_cast<double>(samples_));
    const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(wanted));
    if (!too_many_values_) {
        uint64_t seen = 0;
        for (const auto& [v, n] : values_) {
            seen += n;
            if (seen >= rank) return v;
        }
        return max_;
    }
    double v = 0;
    if (rank <= negatives) {
        // With three negatives, rank 1 (the smallest value) becomes magnitude rank 3, and rank 3
        // becomes magnitude rank 1.
        v = -static_cast<double>(below_zero_->at_rank(negatives - rank + 1));
    } else {
        v = static_cast<double>(at_least_zero_.at_rank(rank - negatives));
    }
    return std::fmin(std::fmax(v, min_), max_);
}

}  // namespace qm::json::formats::html
