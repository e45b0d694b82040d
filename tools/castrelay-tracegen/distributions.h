// The few distributions the scenarios draw from, over Rng. The same seed
// gives the same numbers on every machine: they use only +, -, *, / and
// sqrt, which IEEE 754 rounds exactly, with logarithm and exponential
// written out here instead of taken from the C library, and this library
// is compiled without fused multiply-adds. Callers draw once per statement:
// the order in which a call's arguments are evaluated is the compiler's.
#pragma once

#include <cstdint>

#include "castrelay-tracegen/rng.h"

namespace castrelay::tracegen {

double portable_ln(double x);   // x > 0
double portable_exp(double x);  // |x| < 700

double draw_exponential(Rng& rng, double mean);
double draw_normal(Rng& rng);  // mean 0, deviation 1
double draw_lognormal(Rng& rng, double median, double sigma);
// scale * U^(-1/alpha): at least scale, with a tail that thins as a power.
double draw_pareto(Rng& rng, double scale, double alpha);

// Nanoseconds, rounded and clamped to [lo, hi].
uint64_t to_ns(double ns, uint64_t lo, uint64_t hi);

// x kept within [lo, hi]: a value beyond a bound lands at random (u in
// [0, 1)) in the twentieth of the range next to it, so that no two draws
// meet on the bound itself.
double within(double x, double lo, double hi, double u);

// A stage's latency: mostly lognormal around its median, now and then
// (tail_share) from a Pareto tail that starts at tail_from times the median;
// kept within cap times the median.
struct Latency {
    double median_ns;
    double sigma;
    double tail_share;
    double tail_from;
    double tail_alpha;
    double cap;

    uint64_t draw(Rng& rng) const;
};

}  // namespace castrelay::tracegen
