/*
 * Builds one synthetic device from a seed and simulates it event by event. run_device lays the
 * parts out over the duration, then keeps stepping the one with the earliest next_time; the parts
 * share one Device, with its queue, windows and truth. The same run serves two callers:
 * write_device_trace passes a builder to get a trace, while duration_for_events passes none and
 * looks at the number of occurrences placed.
 */
#include "castrelay-tracegen/device_trace.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "castrelay-tracegen/media_session.h"
#include "castrelay-tracegen/mirror_session.h"

namespace castrelay::tracegen {

namespace {

constexpr uint64_t kYear = 365ull * 24 * 3600 * kSecond;

// Seeds of the device's parts and draws; each its own stream.
enum Purpose : uint64_t {
    // The values select random streams, so inserting one in the middle shifts those after it and
    // changes what a given seed produces.
    kOrigin = 10,
    kIds,
    kOutages,
    kIdles,
    kLayout,
    kHeartbeat,
    // The index of a session or item is added to its base, so session streams stay apart from item
    // streams for up to 1000 sessions.
    kSessionSeeds = 1000,
    kItemSeeds = 2000
};

// The i-th of n over [0, span): each starts a step after the one before and
// lasts two steps, so that it overlaps the next and ends as the one after
// that starts; the ends move by up to a tenth of a step.
Window layout(size_t i, size_t n, uint64_t span, Rng& rng) {
    // With n = 3 and a span of 40 s the step is 10 s, giving 0-20, 10-30 and 20-40 s before the
    // ends move. A single window covers the whole span.
    const uint64_t step = span / (n + 1);
    Window w{i * step, i * step + 2 * step};
    if (n > 1) {
        // Begins move only later and ends only earlier, so neighbours still share at least about
        // 0.8 of a step. The first begin and the last end stay put, which keeps the whole span
        // covered.
        if (i > 0) w.begin += to_ns(static_cast<double>(step) * 0.1 * rng.uniform(), 0, step);
        if (i + 1 < n) w.end -= to_ns(static_cast<double>(step) * 0.1 * rng.uniform(), 0, step);
    }
    return w;
}

// While idle, the device's sink still reports now and then.
class IdleHeartbeat : public Part {
  public:
    IdleHeartbeat(Device& device, uint64_t seed) : device_(device), rng_(stream(seed, kHeartbeat)) {
        advance(0);
    }
    uint64_t next_time() const override { return next_; }
    void step(uint64_t now) override {
        device_.out.at<Event::audio_sink_info>(now, {.alsa_avail = 4096,
                                                     .alsa_delay = 0,
                                                     .alsa_time_ns = static_cast<int64_t>(now),
                                                     .alsa_trigger_time = 0,
                                                     .total_written_frames = 0,
                                                     .drift_correction_frames = 0,
                                                     .playback_delay_us = 0});
        // Back to time since origin, as the windows use it, then 60 to 240 s on.
        advance(now - device_.origin + to_ns(60e9 + 180e9 * rng_.uniform(), 0, UINT64_MAX));
    }

  private:
    // The first time from `from` on that lies in an idle period.
    void advance(uint64_t from) {
        next_ = kNever;
        const Window* w = device_.idles.next_after(from);
        if (w == nullptr) return;
        // Coming from outside a window, the first report waits 30 to 90 s, which may already lie
        // past the end of a short one.
        if (from < w->begin) from = w->begin + to_ns(30e9 + 60e9 * rng_.uniform(), 0, UINT64_MAX);
        if (from < w->end) {
            next_ = device_.origin + from;
        } else {
            // Ends are exclusive, so next_after passes this window and each call moves on by at
            // least one; the recursion stops when none is left and next_ stays kNever.
            advance(w->end);
        }
    }

    Device& device_;
    Rng rng_;
    uint64_t next_ = kNever;
};

struct RunResult {
    DeviceRun run;
    uint64_t placed = 0;
};

RunResult run_device(TraceBuilder* builder, const Knobs& knobs, uint64_t seed, uint64_t limit) {
    OccurrenceQueue out(builder, limit);
    const uint64_t span = knobs.duration_ns;
    Rng origin_rng = stream(seed, kOrigin);
    Device device{
        .out = out,
        .knobs = knobs,
        .origin = origin_rng.range(10 * kSecond, 7 * 24 * 3600 * kSecond),
        .device_id = device_id_of(knobs, seed),
        .outages = spaced_windows(stream(seed, kOutages), knobs.starvation_rate, knobs.starvation_length_ns,
                                  0, span),
        .idles = spaced_windows(stream(seed, kIdles), knobs.idle_rate, knobs.idle_length_ns, 0, span),
        .truth = {}};
    // Counted as soon as they are drawn, so windows that a run cut by its limit never reaches are
    // included.
    device.truth.starvations = device.outages.all().size();
    device.truth.idle_periods = device.idles.all().size();

    // Declared after device, so that the parts, which refer to it, are destroyed first.
    std::vector<std::unique_ptr<Part>> parts;
    // Sessions draw from places before the items do, so a different number of sessions can also
    // move the items.
    Rng ids = stream(seed, kIds), places = stream(seed, kLayout);
    const auto first_id = static_cast<uint32_t>(ids.range(1, 900));
    for (uint32_t i = 0; i < knobs.sessions; ++i) {
        parts.push_back(std::make_unique<MirrorSession>(device, first_id + i,
                                                        layout(i, knobs.sessions, span, places),
                                                        stream(seed, kSessionSeeds + i).next()));
    }
    for (uint32_t i = 0; i < knobs.media_items; ++i) {
        Window w = layout(i, knobs.media_items, span, places);
        // Starts the item 300 ms later, or a quarter of its window if that is less: 200 ms for a
        // window of 800 ms. Otherwise the first item would begin together with the first session,
        // as layout puts both at 0.
        w.begin = std::min(w.begin + std::min<uint64_t>(300 * kMs, (w.end - w.begin) / 4), w.end);
        parts.push_back(std::make_unique<MediaSession>(device, first_id + knobs.sessions + i, w,
                                                       stream(seed, kItemSeeds + i).next()));
    }
    parts.push_back(std::make_unique<IdleHeartbeat>(device, seed));

    // A part whose time has passed while others went first goes now.
    uint64_t now = 0;
    for (;;) {
        Part* next = nullptr;
        uint64_t at = kNever;
        for (const auto& p : parts) {
            const uint64_t t = p->next_time();
            // On a tie the part added first goes first, which keeps the order the same from run to
            // run.
            if (t < at) {
                at = t;
                next = p.get();
            }
        }
        if (next == nullptr) break;
        now = std::max(now, at);
        // No later step runs before now, so what lies earlier can go out. It happens ahead of
        // full(), so that the check takes it into account.
        out.write_before(now);
        if (out.full()) break;
        next->step(now);
    }
    out.write_all();
    return {{device.device_id, out.written(), device.truth, out.longest_gap_ns()}, out.placed()};
}

}  // namespace

uint64_t device_id_of(const Knobs& knobs, uint64_t seed) {
    return knobs.device_id ? *knobs.device_id : mix64(seed ^ 0xD5A61266F0C9392Cull);
}

DeviceRun write_device_trace(TraceBuilder& builder, const Knobs& knobs, uint64_t seed, uint64_t limit) {
    return run_device(&builder, knobs, seed, limit).run;
}

// Works on its own copy of the knobs and lengthens it after each run that falls short. Passing
// events as the limit too lets a run stop once the queue is full.
uint64_t duration_for_events(Knobs knobs, uint64_t seed, uint64_t events) {
    for (;;) {
        const uint64_t placed = run_device(nullptr, knobs, seed, events).placed;
        if (placed >= events) return knobs.duration_ns;
        // Occurrences grow about in step with the duration: aim a little
        // beyond, at least twice as far.
        const double factor =
            placed == 0 ? 2.0
                        : std::max(2.0, 1.1 * static_cast<double>(events) / static_cast<double>(placed));
        // A guess beyond a year is cut to exactly a year and tried once more before giving up with
        // 0.
        if (static_cast<double>(knobs.duration_ns) * factor > static_cast<double>(kYear)) {
            if (knobs.duration_ns >= kYear) return 0;
            knobs.duration_ns = kYear;
        } else {
            // With 400 of 1000 events placed the factor is 2.75, so one hour becomes 2.75 hours.
            // The lower bound of 1 lets even a duration of 0 grow.
            knobs.duration_ns = to_ns(static_cast<double>(knobs.duration_ns) * factor, 1, kYear);
        }
    }
}

}  // namespace castrelay::tracegen
