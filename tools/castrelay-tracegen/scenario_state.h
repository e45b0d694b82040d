// The scenario's state and steps, shared by scenario.cpp and
// scenario_episodes.cpp.
#pragma once

#include <cstdint>

#include "castrelay-tracegen/hd_frame.h"
#include "castrelay-tracegen/rng.h"
#include "castrelay-tracegen/trace_builder.h"

namespace castrelay::tracegen::scenario {

using tracegen::Rng;

constexpr uint32_t kCodecAac = 2;
constexpr uint32_t kCodecH264 = 1;
constexpr uint32_t kSampleRate = 48000;
constexpr uint16_t kStateIdle = 0, kStateLoading = 1, kStatePlaying = 2, kStatePaused = 3,
                   kStateBuffering = 4, kStateEnded = 5;

// Carries the state of one run from step to step. The steps build records from the shared counters
// and pass them to ev, which checks the limit, advances the clock and counts. Since values come
// from the seed and the order of draws, an added or moved draw changes the trace after it.
class Scenario {
  public:
    // The clock starts between 1 and 2 s, in nanoseconds. The media item's id is the mirrored
    // session's plus one, so the two never coincide: 17 and 18, for example.
    Scenario(TraceBuilder& b, uint64_t events, uint64_t seed)
        : b_(b), total_(events), rng_(seed), now_(1'000'000'000ull + rng_.range(0, 1'000'000'000)) {
        mirror_ = static_cast<uint32_t>(rng_.range(1, 999));
        media_ = mirror_ + 1;
    }

    void run();

  private:
    // Past the limit a record is refused before the clock moves or rng_ is drawn from here. A dry
    // run skips only the emit: clock, rng_ and count still move, so written_ ends up as a real run
    // would have it.
    template <Event E>
    void ev(const typename RecordOf<E>::type& record) {
        if (written_ >= limit_) return;
        now_ += rng_.range(1'000, 50'000);
        if (!dry_run_) b_.emit<E>(now_, record);
        ++written_;
    }

    int64_t now_us() const { return static_cast<int64_t>(now_ / 1000); }

    // The counters rise first, so the first packet has id 1, RTP time 480 and playback time 10,000
    // us. 480 samples at 48 kHz last 10 ms, so both steps must change together.
    AudioPacket next_audio_packet(uint32_t session) {
        audio_id_ += 1;
        rtp_ += 480;
        play_us_ += 10'000;
        return {.session_id = session,
                .id = audio_id_,
                .rtp_timestamp = rtp_,
                .playback_timestamp_us = play_us_,
                .data_size = static_cast<uint32_t>(rng_.range(180, 420))};
    }

    // Moves the timestamp by one frame at 60 per second but leaves frame_ alone; key_frame()
    // therefore judges the frame the caller has currently counted.
    VideoPacket next_video_packet(uint32_t session) {
        video_ts_us_ += 16'667;
        return {.session_id = session,
                .codec_type = kCodecH264,
                .data_size = static_cast<uint32_t>(rng_.range(2'000, key_frame() ? 180'000 : 30'000)),
                .timestamp_us = video_ts_us_,
                .rotation_deg = 0.0f};
    }

    // Frame 0 is a key frame, then 60, 120 and so on, about one a second.
    bool key_frame() const { return frame_ % 60 == 0; }

    // Eight slots are used in turn: frame 9 takes slot 1, which gives 0x3F7E9000.
    VideoFrame frame(uint32_t session) {
        const uint64_t slot = frame_ % 8;
        return hd_frame(session, 0x3F000000ull + slot * 0x7E9000ull, video_ts_us_, cursor_x(), cursor_y(), 1);
    }

    // Quarter pixels: exact in binary and short in decimal.
    float cursor_x() const { return static_cast<float>(frame_ % 1920) + 0.25f; }
    // Three rows a frame, wrapping at the image height: frame 400 gives 1200 % 1080, so 120.5.
    float cursor_y() const { return static_cast<float>((frame_ * 3) % 1080) + 0.5f; }

    AudioConfig audio_config(uint32_t session) const {
        return {.session_id = session,
                .codec_type = kCodecAac,
                .config_blob_size = 2,
                .sample_rate = static_cast<int32_t>(kSampleRate),
                .channel_count = 2};
    }

    VideoConfig video_config(uint32_t session) const {
        return {.session_id = session,
                .codec_type = kCodecH264,
                .data_size = 38,
                .image_width = 1920,
                .image_height = 1080};
    }

    // scenario.cpp
    void setup();
    void play();
    void pause();
    void audio_step();
    void sink_info();
    void video_step();
    void media_step();
    void teardown();
    uint64_t teardown_events() const;
    // scenario_episodes.cpp
    void next_episode();
    void audio_falls_behind();
    void underrun();
    void late_video_frames();
    void video_decoder_restarts();
    void seek();
    void pause_and_resume();
    void mute_toggles();
    void buffers_fill();
    void cursor_changes();
    void slow_read_interrupted();
    void formats_change();
    void headroom_changes();

    TraceBuilder& b_;
    uint64_t total_;
    // At 0 ev writes nothing, so the limit must be raised before the first step.
    uint64_t limit_ = 0;
    uint64_t written_ = 0;
    // Must stay declared before now_, whose initializer draws from it.
    Rng rng_;
    uint64_t now_;
    uint32_t mirror_ = 0;
    uint32_t media_ = 0;
    unsigned episode_ = 0;
    int64_t audio_id_ = 0;
    int64_t rtp_ = 0;
    int64_t play_us_ = 0;
    int64_t video_ts_us_ = 0;
    uint64_t frame_ = 0;
    uint64_t media_frames_ = 0;
    int64_t position_us_ = 0;
    uint64_t push_index_ = 0;
    uint8_t muted_ = 0;
    bool dry_run_ = false;  // count the events, write none
};

}  // namespace castrelay::tracegen::scenario
