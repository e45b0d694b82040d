// The media item while it plays: the demuxer's reads, the frames' display,
// and what an outage does to them.
#include <algorithm>

#include "castrelay-tracegen/media_session.h"

namespace castrelay::tracegen {

namespace {
constexpr uint64_t kMargin = 30 * kMs;     // a frame demuxed later than this before its time is too late
constexpr uint64_t kRebuffer = 300 * kMs;  // what the player buffers before playing again
// The length of 1024 audio frames at 48 kHz: 1024 / 48000 s is 21.333 ms. push_silence adds 1024
// frames per step.
constexpr uint64_t kAudioFrameNs = 21'333'333;
}  // namespace

// Reads the packet with the smaller media time, video on a tie, and passes it on: a video frame is
// decoded and queued for display, an audio packet goes to push_audio. With video next at 33'333 us
// and audio at 21'333 us, audio is read.
void MediaSession::demux(uint64_t now) {
    const int64_t video_us = next_video_us(), audio_us = next_audio_us();
    const bool video = video_us <= audio_us;
    const int64_t media_us = video ? video_us : audio_us;
    const uint64_t present = present_at(media_us);
    put<Event::media_demuxer_get_frame_begin>(now, {.session_id = id_});
    uint64_t done = now + latency::demux.draw(latency_);
    // Drawn for every read, with or without an outage, so that an outage does not shift the random
    // numbers drawn after it.
    const bool interrupted = rng_.chance(50);
    const Window* outage = device_.outages.at(now - device_.origin);
    // Outage times count from the device's origin. The read waits out the rest of the outage on
    // top of its own latency: 2 s after the origin, with an outage ending at 5 s and a latency of
    // 4 ms, it is done 3.004 s from now.
    if (outage != nullptr) done += device_.origin + outage->end - now;
    const auto size = static_cast<uint32_t>(rng_.range(video ? 2'000 : 300, video ? 60'000 : 900));
    put<Event::media_demuxer_get_frame_end>(done, {.session_id = id_,
                                                   .ffmpeg_rc = 0,
                                                   .video_codec = kCodecH264,
                                                   .audio_codec = kCodecAac,
                                                   .config_size = 0,
                                                   .data_size = size,
                                                   .timestamp = media_us,
                                                   .is_end_of_stream = 0});
    demux_free_ = done;
    if (outage != nullptr && interrupted) {
        // The slow read was interrupted once and reported.
        put<Event::media_demuxer_interrupt>(now + (done - now) / 2, {.session_id = id_});
        put<Event::media_player_error_changed>(now + (done - now) / 2 + hop(),
                                               {.session_id = id_, .state = kStateIdle});
    }
    // A frame due at 1000 ms and read by 980 ms is already too late, as 980 + 30 is over 1000.
    if (done + kMargin > present) buffer_ran_dry(now, present, done);
    const uint64_t t = done + hop();
    if (video) {
        ++video_count_;
        ++frames_;
        put<Event::media_video_stream_new_video_packet>(t, {.session_id = id_,
                                                            .codec_type = kCodecH264,
                                                            .data_size = size,
                                                            .timestamp_us = media_us,
                                                            .rotation_deg = 0.0f});
        const uint64_t ready = t + latency::video_decode.draw(latency_);
        put<Event::media_video_sink_new_decoded_video>(ready, frame(media_us, frames_));
        // The due time is asked for again, because buffer_ran_dry may have moved the clock since
        // present was taken. display compares it with ready.
        decoded_.push_back({media_us, present_at(media_us), ready, frames_});
    } else {
        ++audio_count_;
        push_audio(t, media_us);
    }
    furthest_us_ = std::max(furthest_us_, media_us);
}

// The frame comes after the buffer ran dry: buffering until enough is
// there again, and the clock moves on by the time it took.
void MediaSession::buffer_ran_dry(uint64_t now, uint64_t present, uint64_t demuxed) {
    // The latest of three times: now, the last moment the frame could have come, and the end of
    // the buffering before, so that two episodes do not overlap. The test on present keeps the
    // unsigned subtraction from wrapping round to a huge time.
    const uint64_t dry = std::max({now, present > kMargin ? present - kMargin : 0, buffering_until_});
    // For a frame due at 1000 ms, asked for at 900 and read by 1200, dry is 970 and back is 1200 +
    // 300 = 1500, a pause of 530 ms.
    const uint64_t back = std::max(demuxed, dry) + kRebuffer;
    ++device_.truth.buffering_episodes;
    put<Event::media_player_media_state_changed>(dry, {.session_id = id_, .state = kStateBuffering});
    put<Event::media_player_buffer_changed>(dry + hop(), {.session_id = id_, .percent_filled = 0});
    put<Event::media_player_media_state_changed>(back, {.session_id = id_, .state = kStatePlaying});
    put<Event::media_player_buffer_changed>(back + hop(), {.session_id = id_, .percent_filled = 100});
    // The media time at which playback stops. It has to be taken before clock_at_ moves on the
    // next line; if the clock starts only after dry, no time is added.
    dry_media_us_ = clock_media_us_ + static_cast<int64_t>((dry > clock_at_ ? dry - clock_at_ : 0) / kUs);
    clock_at_ += back - dry;
    dry_since_ = dry;
    buffering_until_ = back;
    // push_silence fills the queue from here until buffering_until_.
    next_silence_ = dry;
    recovered_at_ = back;
    extra_delay_us_ = static_cast<int64_t>((back - dry) / kUs);
}

void MediaSession::push_audio(uint64_t t, int64_t media_us) {
    // The initializers run in order, so the increment in id already counts for rtp_timestamp: with
    // audio_packets_ at 4, the id is 5 and the timestamp 5 * 1024 = 5120.
    const AudioPacket p{.session_id = id_,
                        .id = static_cast<int64_t>(++audio_packets_),
                        .rtp_timestamp = static_cast<int64_t>(audio_packets_ * 1024),
                        .playback_timestamp_us = media_us,
                        .data_size = static_cast<uint32_t>(rng_.range(200, 800))};
    put<Event::media_audio_stream_new_audio_packet>(t, p);
    // t itself moves on to the sink's time, so the push into the queue comes a further hop later
    // and its delay is worked out from the sink's time.
    put<Event::media_audio_sink_new_audio_packet>(t += hop(), p);
    // Shared with push_silence: packets and silence form one sequence, and each takes 1024
    // positions in the queue.
    ++push_index_;
    played_frames_ += 1024;
    put<Event::media_audio_queue_push_packet>(
        t + hop(), {.update_index = push_index_,
                    .packet = p,
                    .media_time_us = media_us,
                    .playback_delay_us = playback_delay_us(t),
                    .sample_rate = kSampleRate,
                    .push_pos = static_cast<int64_t>(push_index_) * 1024,
                    .push_capacity = 65'536,
                    .packet_offset = 0,
                    .count_silence_audio_frames = static_cast<uint32_t>(silence_frames_),
                    .count_dropped_audio_frames = 0,
                    .count_played_audio_frames = static_cast<uint32_t>(played_frames_),
                    .packet_consumed = 1});
}

// Shows or drops the oldest decoded frame. decoded_ must not be empty, and the frame is copied
// because pop_front destroys it.
void MediaSession::display(uint64_t now) {
    const Decoded d = decoded_.front();
    decoded_.pop_front();
    const VideoFrame f = frame(d.media_us, d.frame);
    // Half a frame period of lateness is still allowed: with a period of 40 ms and a frame due at
    // 1000 ms, ready at 1020 is displayed and anything later is dropped. A dropped frame reports
    // no position.
    if (d.ready_at > d.present_at + video_period_ / 2) {
        put<Event::media_video_sink_frame_dropped>(now, f);
        ++device_.truth.frames_dropped;
        return;
    }
    put<Event::media_video_sink_frame_displayed>(now, f);
    const int64_t second = d.media_us / 1'000'000;
    // The position is reported once per whole second of media time: going from 1'990'000 to
    // 2'023'000 us changes the second from 1 to 2. A step backwards counts as a change too.
    if (second != last_position_s_) {
        last_position_s_ = second;
        put<Event::media_player_position_changed>(now + hop(), {.session_id = id_, .time = d.media_us});
    }
}

// Puts one silence into the queue and sets the time of the next, until the buffering is over and
// next_silence_ becomes kNever. Called at each next_silence_, a pause of 530 ms gets 25 of them,
// the last 512 ms after the first.
void MediaSession::push_silence(uint64_t now) {
    if (now >= buffering_until_) {
        next_silence_ = kNever;
        return;
    }
    next_silence_ = now + kAudioFrameNs;
    ++push_index_;
    silence_frames_ += 1024;
    // The media time is the same for the whole pause, as the media clock stands still, while
    // update_index and push_pos go on counting.
    put<Event::media_audio_queue_push_silence>(now, {.session_id = id_,
                                                     .update_index = push_index_,
                                                     .media_time_us = dry_media_us_,
                                                     .playback_delay_us = playback_delay_us(now),
                                                     .sample_rate = kSampleRate,
                                                     .push_pos = static_cast<int64_t>(push_index_) * 1024,
                                                     .push_capacity = 65'536,
                                                     .is_queue_empty = 1,
                                                     .is_paused = 0});
}

}  // namespace castrelay::tracegen
