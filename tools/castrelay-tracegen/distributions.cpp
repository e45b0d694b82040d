#include "castrelay-tracegen/distributions.h"

#include <cmath>

namespace castrelay::tracegen {

namespace {
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kSqrtHalf = 0.70710678118654752440;
}  // namespace

double portable_ln(double x) {
    // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); then ln m = 2 atanh(s)
    // with s = (m - 1) / (m + 1), |s| < 0.172, whose series converges fast.
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < kSqrtHalf) {
        m *= 2;
        e -= 1;
    }
    const double s = (m - 1) / (m + 1), s2 = s * s;
    double term = s, sum = 0;
    for (int k = 1; k <= 27; k += 2) {
        sum += term / k;
        term *= s2;
    }
    return 2 * sum + e * kLn2;
}

double portable_exp(double x) {
    // x = k ln 2 + r with |r| <= ln 2 / 2; e^r by its series. ln 2 in two
    // parts, the first with trailing zeros so that k times it is exact.
    constexpr double kLn2High = 0x1.62e42fee00000p-1, kLn2Low = 0x1.a39ef35793c76p-33;
    const double k = std::floor(x / kLn2 + 0.5);
    const double r = (x - k * kLn2High) - k * kLn2Low;
    double term = 1, sum = 1;
    for (int n = 1; n <= 20; ++n) {
        term = term * r / n;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

double draw_exponential(Rng& rng, double mean) { return -mean * portable_ln(1.0 - rng.uniform()); }

double draw_normal(Rng& rng) {
    // Marsaglia's polar method: no sine or cosine needed.
    for (;;) {
        const double u = 2 * rng.uniform() - 1, v = 2 * rng.uniform() - 1;
        const double s = u * u + v * v;
        if (s > 0 && s < 1) return u * std::sqrt(-2 * portable_ln(s) / s);
    }
}

double draw_lognormal(Rng& rng, double median, double sigma) {
    return median * portable_exp(sigma * draw_normal(rng));
}

double draw_pareto(Rng& rng, double scale, double alpha) {
    return scale * portable_exp(-portable_ln(1.0 - rng.uniform()) / alpha);
}

uint64_t to_ns(double ns, uint64_t lo, uint64_t hi) {
    if (!(ns >= static_cast<double>(lo))) return lo;
    if (ns >= static_cast<double>(hi)) return hi;
    return static_cast<uint64_t>(ns + 0.5);
}

double within(double x, double lo, double hi, double u) {
    const double margin = (hi - lo) / 20;
    if (x < lo) return lo + margin * u;
    if (x > hi) return hi - margin * u;
    return x;
}

uint64_t Latency::draw(Rng& rng) const {
    // Every draw happens every time, so that a stage takes the same share
    // of its stream whatever the outcome.
    const double body = draw_lognormal(rng, median_ns, sigma);
    const double tail = draw_pareto(rng, median_ns * tail_from, tail_alpha);
    const double ns = rng.uniform() < tail_share ? tail : body;
    return to_ns(within(ns, 1, median_ns * cap, rng.uniform()), 1, UINT64_MAX);
}

}  // namespace castrelay::tracegen
