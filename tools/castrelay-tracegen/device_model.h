// What the parts of a synthetic device share: where their occurrences go,
// the knobs, the device-wide conditions (network outages, idle periods),
// the ground truth they count, and the way the device runs them: each part
// says when it next has something to do, and the earliest goes first.
#pragma once

#include <cstdint>
#include <vector>

#include "castrelay-tracegen/distributions.h"
#include "castrelay-tracegen/knobs.h"
#include "castrelay-tracegen/occurrence_queue.h"
#include "castrelay-tracegen/rng.h"
#include "castrelay_encoders.h"

namespace castrelay::tracegen {

inline constexpr uint64_t kNever = UINT64_MAX;
inline constexpr uint64_t kUs = 1'000, kMs = 1'000'000, kSecond = 1'000'000'000;

constexpr uint32_t kCodecAac = 2;
constexpr uint32_t kCodecH264 = 1;
constexpr uint32_t kSampleRate = 48000;
constexpr uint16_t kStateIdle = 0, kStateLoading = 1, kStatePlaying = 2, kStatePaused = 3,
                   kStateBuffering = 4, kStateEnded = 5;

struct Window {
    uint64_t begin, end;
};

// Windows in time order, none overlapping.
class Windows {
  public:
    Windows() = default;
    explicit Windows(std::vector<Window> w) : windows_(std::move(w)) {}
    // The window that holds t, or null.
    const Window* at(uint64_t t) const;
    // The first window that ends after t, or null.
    const Window* next_after(uint64_t t) const;
    const std::vector<Window>& all() const { return windows_; }

  private:
    std::vector<Window> windows_;
};

// Windows over [from, to): the first starts after a quarter to three
// quarters of the mean gap (60 s / per_minute), each next one between half
// and one and a half mean gaps after the end of the one before; lengths are
// lognormal around median_ns, from half to twice it, and end by `to`.
// Length 0 gives points.
Windows spaced_windows(Rng rng, double per_minute, uint64_t median_ns, uint64_t from, uint64_t to);

// What happened, counted by the parts as they decide it: what a fleet
// analysis should find again in the traces.
struct Truth {
    uint64_t audio_packets_sent = 0;
    uint64_t audio_packets_lost = 0;  // never received: lost, or on the way when the session ended
    uint64_t audio_packets_reordered = 0;
    uint64_t audio_packets_late = 0;
    uint64_t underruns = 0;  // mirrored audio slots with nothing to play
    uint64_t video_frames_sent = 0;
    uint64_t video_frames_lost = 0;  // likewise
    uint64_t frames_dropped = 0;     // decoded but too late, both pipelines
    uint64_t decoder_stalls = 0;
    uint64_t longest_update_ns = 0;
    uint64_t seeks = 0;    // in media items
    uint64_t flushes = 0;  // in mirroring sessions
    uint64_t starvations = 0;
    uint64_t buffering_episodes = 0;
    uint64_t idle_periods = 0;
    int64_t max_playback_delay_us = 0;  // the headroom watcher's, in mirroring sessions
};

struct Device {
    OccurrenceQueue& out;
    const Knobs& knobs;
    uint64_t origin;  // the trace time of the knobs' time 0
    uint64_t device_id;
    Windows outages;  // relative to origin, as all windows
    Windows idles;
    Truth truth;

    // When a network packet sent at `sent` arrives, or kNever when it is
    // lost; late delays it further (reordering).
    uint64_t arrival(Rng& rng, uint64_t sent, uint64_t late) const;
};

// A part of the device: a session, a media item, the device's own sink.
class Part {
  public:
    virtual ~Part() = default;
    virtual uint64_t next_time() const = 0;  // kNever when done
    virtual void step(uint64_t now) = 0;
};

// Stage latencies: a body around the median and a thin tail.
namespace latency {
inline constexpr Latency hop{15'000, 0.5, 0.01, 3, 2.5, 20};  // handing on within a stage
inline constexpr Latency audio_decode{400'000, 0.5, 0.005, 2.5, 2.2, 12};
inline constexpr Latency video_decode{2'500'000, 0.35, 0.004, 2, 2.5, 6};  // a decoder update
inline constexpr Latency compose{1'500'000, 0.4, 0.005, 2, 2.5, 8};        // frame to display
inline constexpr Latency demux{250'000, 0.8, 0.01, 4, 1.8, 80};            // one demuxer read
inline constexpr Latency probe{120'000'000, 0.5, 0.02, 2, 2, 10};
inline constexpr Latency seek{120'000'000, 0.6, 0.02, 2, 2, 12};
inline constexpr Latency reset{8'000'000, 0.5, 0.02, 2, 2, 10};
}  // namespace latency

}  // namespace castrelay::tracegen
