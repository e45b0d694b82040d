// One media item played by the media player: loaded and probed, then
// demuxed ahead of its playback clock into video frames, which are
// displayed at their time or dropped when late, and audio packets, which go
// to the audio queue. An outage holds the demuxer up until the buffer runs
// dry: the player buffers, silence is pushed and the playback delay grows,
// and playing goes on later, the clock moved on by the stall. Seeks, pauses
// in idle periods and small changes happen along the way; the item ends
// when its window does.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "castrelay-tracegen/device_model.h"

namespace castrelay::tracegen {

class MediaSession : public Part {
  public:
    MediaSession(Device& device, uint32_t session_id, Window window, uint64_t seed);
    uint64_t next_time() const override;
    void step(uint64_t now) override;

  private:
    enum Job { kLoad, kDemux, kDisplay, kSilence, kSeek, kPause, kResume, kIncident, kFinish, kJobCount };

    struct Decoded {
        int64_t media_us;
        uint64_t present_at;
        uint64_t ready_at;
        uint64_t frame;
    };

    std::array<uint64_t, kJobCount> due() const;

    template <Event E>
    void put(uint64_t t, const typename RecordOf<E>::type& record) {
        device_.out.at<E>(t, record);
        if (t > last_) last_ = t;
    }
    uint64_t hop() { return latency::hop.draw(latency_); }
    uint64_t present_at(int64_t media_us) const;
    int64_t next_video_us() const;
    int64_t next_audio_us() const;
    VideoFrame frame(int64_t media_us, uint64_t index) const;
    int64_t playback_delay_us(uint64_t now) const;

    // media_session.cpp
    void load(uint64_t now);
    void play(uint64_t t);
    void pause(uint64_t t);
    void seek(uint64_t now);
    void incident(uint64_t now);
    void finish(uint64_t now);
    // media_playback.cpp
    void demux(uint64_t now);
    void buffer_ran_dry(uint64_t now, uint64_t present, uint64_t demuxed);
    void push_audio(uint64_t t, int64_t media_us);
    void display(uint64_t now);
    void push_silence(uint64_t now);

    Device& device_;
    const uint32_t id_;
    const uint64_t begin_, end_;
    Rng rng_, latency_;
    bool loaded_ = false, finished_ = false, playing_ = false;
    uint64_t last_ = 0;
    int64_t content_us_ = 0;  // the item's length

    // The playback clock: media time clock_media_us_ is shown at clock_at_.
    uint64_t clock_at_ = 0;
    int64_t clock_media_us_ = 0;
    const uint64_t video_period_;
    int64_t video_base_us_ = 0, audio_base_us_ = 0;
    uint64_t video_count_ = 0, audio_count_ = 0;  // since the bases were set
    uint64_t frames_ = 0, audio_packets_ = 0;     // ever
    int64_t furthest_us_ = 0;                     // seeks go beyond what was played
    uint64_t demux_free_ = 0;
    std::deque<Decoded> decoded_;
    int64_t last_position_s_ = -1;

    uint64_t buffering_until_ = 0;
    uint64_t next_silence_ = kNever;
    uint64_t dry_since_ = 0;
    int64_t dry_media_us_ = 0;
    uint64_t recovered_at_ = 0;
    int64_t extra_delay_us_ = 0;  // added by the last buffering, fading after it
    uint64_t push_index_ = 0, silence_frames_ = 0, played_frames_ = 0;

    Windows seeks_;
    size_t next_seek_ = 0;
    uint64_t idle_from_ = 0;  // idle periods that start from here on pause the item
    uint64_t paused_at_ = 0;
    uint64_t resume_at_ = kNever;
    uint64_t incident_next_ = kNever;
    uint8_t muted_ = 0;
};

}  // namespace castrelay::tracegen
