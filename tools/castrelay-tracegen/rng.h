// splitmix64: small, fast and the same everywhere, unlike the standard
// library's engines and distributions, whose output is the implementation's.
#pragma once

#include <cstdint>

namespace castrelay::tracegen {

class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [lo, hi].
    uint64_t range(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
    bool chance(unsigned percent) { return next() % 100 < percent; }
    // In [0, 1), from the top 53 bits: exact in a double.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    bool bernoulli(double p) { return uniform() < p; }

  private:
    uint64_t state_;
};

// splitmix64's output step alone: a bijection of the 64-bit values, so that
// different inputs always give different outputs.
constexpr uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// An independent stream for one purpose, so that drawing more for one
// (a higher seek rate) leaves the numbers of the others as they were.
inline Rng stream(uint64_t seed, uint64_t purpose) { return Rng(mix64(seed ^ mix64(purpose + 1))); }

}  // namespace castrelay::tracegen
