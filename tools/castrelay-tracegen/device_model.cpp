/*
 * Draws a device's windows from a seeded stream, finds the window around a given time, and turns a
 * packet's send time into its arrival. Device::arrival looks up the outages through Windows::at,
 * which builds on next_after. Windows count from the device's origin while packet times are trace
 * times, so arrival subtracts origin before a lookup and adds it back after.
 */
#include "castrelay-tracegen/device_model.h"

#include <algorithm>

namespace castrelay::tracegen {

const Window* Windows::at(uint64_t t) const {
    const Window* w = next_after(t);
    return w != nullptr && w->begin <= t ? w : nullptr;
}

const Window* Windows::next_after(uint64_t t) const {
    // The search needs the ends in ascending order. A window that ends exactly at t is passed
    // over, so ends are exclusive and a window of length 0 is never returned by at().
    const auto it = std::upper_bound(windows_.begin(), windows_.end(), t,
                                     [](uint64_t v, const Window& w) { return v < w.end; });
    return it == windows_.end() ? nullptr : &*it;
}

Windows spaced_windows(Rng rng, double per_minute, uint64_t median_ns, uint64_t from, uint64_t to) {
    std::vector<Window> windows;
    if (per_minute <= 0) return Windows(windows);
    const double mean_gap = 60e9 / per_minute;
    double t = static_cast<double>(from) + mean_gap * (0.25 + 0.5 * rng.uniform());
    while (t < static_cast<double>(to)) {
        const auto median = static_cast<double>(median_ns);
        // One draw per statement: the order of a call's arguments is the compiler's.
        const double drawn = draw_lognormal(rng, median, 0.3);
        const double length = within(drawn, median / 2, median * 2, rng.uniform());
        const uint64_t begin = to_ns(t, 0, UINT64_MAX);
        const uint64_t len = median_ns == 0 ? 0 : to_ns(length, 0, UINT64_MAX);
        windows.push_back({begin, std::min(begin + len, to)});
        // The gap is counted from the unclipped end. With per_minute 2 the mean gap is 30 s, so
        // the next window begins 15 to 45 s after this one.
        t = static_cast<double>(begin + len) + mean_gap * (0.5 + rng.uniform());
    }
    return Windows(windows);
}

uint64_t Device::arrival(Rng& rng, uint64_t sent, uint64_t late) const {
    // Every draw happens for every packet, so that the stream stays in step.
    const bool lost = rng.bernoulli(knobs.loss);
    const double scale = static_cast<double>(knobs.jitter_scale_ns);
    double jitter = 0;
    switch (knobs.jitter) {
        case Jitter::none:
            rng.next();
            break;
        case Jitter::uniform:
            jitter = 2 * scale * rng.uniform();
            break;
        case Jitter::exponential:
            jitter = draw_exponential(rng, scale);
            break;
        case Jitter::pareto:
            jitter = scale == 0 ? 0 : draw_pareto(rng, scale, 1.5);
            break;
    }
    if (lost) return kNever;
    // Needs sent at or after origin, as the lookup below subtracts it from t. A packet due 160 ms
    // into an outage arrives 10 ms after its end.
    uint64_t t = sent + 1'500 * kUs + to_ns(jitter, 0, 2 * kSecond) + late;
    // What would arrive in an outage comes after it, in a burst.
    if (const Window* w = outages.at(t - origin)) t = origin + w->end + (t - origin - w->begin) / 16;
    return t;
}

}  // namespace castrelay::tracegen
