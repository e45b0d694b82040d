// One mirroring network session: the sender's audio packets and video
// frames cross the network (lost, reordered, delayed, held up by outages),
// audio through the reorder buffer, decoder and queue to the sink's
// playback slots, video through decoder updates to the display; flushes
// and small changes happen along the way, and the session ends when its
// window does, after what is under way.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <queue>
#include <vector>

#include "castrelay-tracegen/device_model.h"

namespace castrelay::tracegen {

class MirrorSession : public Part {
  public:
    MirrorSession(Device& device, uint32_t session_id, Window window, uint64_t seed);
    uint64_t next_time() const override;
    void step(uint64_t now) override;

  private:
    enum Job {
        kStart,
        kAudioSend,
        kAudioArrive,
        kAudioGap,
        kAudioSlot,
        kVideoSend,
        kVideoArrive,
        kDecoder,
        kFlush,
        kIncident,
        kFinish,
        kJobCount
    };

    struct AudioInFlight {
        uint64_t arrival;
        int64_t id;
        uint64_t sent;
        uint32_t size;
    };
    struct Slot {
        int64_t id;
        uint64_t sent;
        bool lost;
    };
    struct VideoInFlight {
        uint64_t arrival;  // then: when it reached the decoder
        int64_t timestamp_us;
        uint64_t sent;
        uint32_t size;
        uint64_t frame;
    };
    template <typename T>
    struct ArrivesLater {
        bool operator()(const T& a, const T& b) const {
            return a.arrival != b.arrival ? a.arrival > b.arrival : a.sent > b.sent;
        }
    };

    std::array<uint64_t, kJobCount> due() const;

    template <Event E>
    void put(uint64_t t, const typename RecordOf<E>::type& record) {
        device_.out.at<E>(t, record);
        if (t > last_) last_ = t;
    }
    uint64_t hop() { return latency::hop.draw(latency_); }

    // mirror_session.cpp
    void start(uint64_t now);
    void flush(uint64_t now);
    void incident(uint64_t now);
    void finish(uint64_t now);
    // mirror_audio.cpp
    AudioPacket audio_packet(const AudioInFlight& p) const;
    void send_audio(uint64_t now);
    void audio_arrives(uint64_t now);
    void release_audio(uint64_t t);
    void pass_audio_on(const AudioInFlight& p, uint64_t t);
    uint64_t slot_time() const;
    void play_slot(uint64_t now);
    void grow_delay(uint64_t now);
    void shrink_delay(uint64_t now);
    // mirror_video.cpp
    VideoPacket video_packet(const VideoInFlight& p) const;
    VideoFrame video_frame(const VideoInFlight& p) const;
    void send_video(uint64_t now);
    void video_arrives(uint64_t now);
    void decoder_step(uint64_t now);
    void finish_update(uint64_t now);

    Device& device_;
    const uint32_t id_;
    const uint64_t begin_, stop_, end_;  // senders stop at stop_, the session ends at end_
    Rng rng_, network_, latency_, stalls_;
    bool started_ = false, finished_ = false;
    uint64_t last_ = 0;  // the latest time anything was placed at

    // Audio.
    const uint64_t audio_period_;
    const uint32_t samples_;
    uint64_t audio_next_ = kNever;
    int64_t next_id_ = 1;
    std::priority_queue<AudioInFlight, std::vector<AudioInFlight>, ArrivesLater<AudioInFlight>> audio_air_;
    int64_t expected_ = 1;
    std::map<int64_t, AudioInFlight> held_;
    uint64_t gap_deadline_ = kNever;
    uint64_t audio_decoder_free_ = 0;
    std::map<int64_t, uint64_t> queued_;  // id: when it reached the audio queue
    std::deque<Slot> slots_;
    uint64_t delay_ns_;
    uint64_t last_slot_ = 0, last_underrun_ = 0, last_delay_change_ = 0;
    uint64_t slot_count_ = 0;

    // Video.
    const uint64_t video_period_;
    uint64_t video_next_ = kNever;
    uint64_t frame_ = 0;
    int64_t content_us_ = 0;  // the sender's media time at begin_, moved by flushes
    std::priority_queue<VideoInFlight, std::vector<VideoInFlight>, ArrivesLater<VideoInFlight>> video_air_;
    std::deque<VideoInFlight> decoder_in_;
    uint64_t last_decoder_in_ = 0;
    bool busy_ = false;
    uint64_t update_end_ = 0;
    VideoInFlight decoding_{};
    int64_t drop_before_us_ = INT64_MIN;
    int64_t newest_shown_us_ = INT64_MIN;

    Windows flushes_;
    size_t next_flush_ = 0;
    uint64_t incident_next_ = kNever;
};

}  // namespace castrelay::tracegen
