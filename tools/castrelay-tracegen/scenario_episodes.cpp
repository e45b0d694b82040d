// The rarer happenings between the regular steps, one kind per call, in turn.
#include <iterator>

#include "castrelay-tracegen/scenario_state.h"

namespace castrelay::tracegen::scenario {

// The mirrored audio falls behind and is flushed.
void Scenario::audio_falls_behind() {
    // All three records carry play_us_, the playback time of the latest audio packet, so they
    // agree on how far the flush reaches. No counter moves, so the next packet follows on as
    // usual.
    ev<Event::audio_flush>({.session_id = mirror_, .until_us = play_us_});
    ev<Event::audio_reorder_buffer_flush>({.session_id = mirror_, .until_us = play_us_});
    ev<Event::audio_queue_flush>({.session_id = mirror_, .until_us = play_us_});
}

// An underrun: silence fills the gap.
void Scenario::underrun() {
    // 480 samples at kSampleRate are 10 ms, the same step by which next_audio_packet moves
    // play_us_. The avail and delay values add up to 4096.
    ev<Event::audio_sink_write_silence>({.alsa_avail = 3800,
                                         .alsa_delay = 296,
                                         .samples_per_channel = 480,
                                         .written_samples_per_channel = 480});
    // The draw is made while the record is built, before ev looks at the limit, so it moves rng_
    // even when the record is not written.
    ev<Event::audio_sink_dropped_samples>(
        {.dropped_samples_per_channel = static_cast<uint32_t>(rng_.range(1, 480))});
    // The cast comes before the subtraction so that the lead can be negative: a draw of 50,000
    // gives -150,000.
    ev<Event::audio_sink_clock_drift_update>(
        {.alsa_clock_lead_ns = static_cast<int64_t>(rng_.range(0, 400'000)) - 200'000,
         .old_alsa_clock_correction_ns = -12'000,
         .old_correction_frames = -1,
         .extra_correction_frames = 1});
    // The index goes up before the record is built, and push_pos follows from it: index 3 gives
    // 3072. The position is not wrapped at push_capacity, so index 65 gives 66,560.
    push_index_ += 1;
    ev<Event::media_audio_queue_push_silence>({.session_id = media_,
                                               .update_index = push_index_,
                                               .media_time_us = position_us_,
                                               .playback_delay_us = 90'000,
                                               .sample_rate = kSampleRate,
                                               .push_pos = static_cast<int64_t>(push_index_) * 1024,
                                               .push_capacity = 65'536,
                                               .is_queue_empty = 1,
                                               .is_paused = 0});
}

// Late video frames are dropped.
void Scenario::late_video_frames() {
    // frame() reads the counters without moving them, so the two dropped-frame records share slot,
    // time and cursor and differ only in their session.
    const VideoFrame f = frame(mirror_);
    // The seek time lies 100 ms, about six steps of 16,667 us, after the packet's own, which puts
    // the packet before the point sought.
    ev<Event::video_decoder_drop>(
        {.session_id = mirror_, .pack_timestamp = video_ts_us_, .seek_timestamp = video_ts_us_ + 100'000});
    ev<Event::video_stream_frame_dropped>(f);
    ev<Event::media_video_sink_frame_dropped>(frame(media_));
}

// The mirrored video decoder starts over.
void Scenario::video_decoder_restarts() {
    // The seek goes to the current video time and video_ts_us_ stays as it is, so the next video
    // packet comes 16,667 us after the last one, restart or not.
    ev<Event::video_decoder_begin_flush>({.session_id = mirror_});
    ev<Event::video_decoder_seek>({.session_id = mirror_, .time = video_ts_us_});
    ev<Event::video_decoder_reset>({.session_id = mirror_});
}

// The viewer seeks in the media item.
void Scenario::seek() {
    // The position moves before the first record, so every time below is the new one: from 5 s the
    // seek goes to 35 s.
    position_us_ += 30'000'000;
    ev<Event::media_channel_seek>({.session_id = media_, .time = position_us_});
    ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStateBuffering});
    ev<Event::media_demuxer_seek>({.session_id = media_, .time = position_us_});
    ev<Event::media_video_stream_seek_begin>({.session_id = media_, .time = position_us_});
    ev<Event::media_audio_stream_seek_begin>({.session_id = media_, .time = position_us_});
    // Each stream's reset begins after its seek begins and completes before its seek ends, so the
    // pairs nest. Moving one of these lines out of order would leave a reader of the trace with
    // crossing pairs.
    ev<Event::media_video_stream_begin_reset>({.session_id = media_});
    ev<Event::media_audio_stream_begin_reset>({.session_id = media_});
    ev<Event::media_video_sink_seek>({.session_id = media_, .time = position_us_});
    ev<Event::media_audio_sink_seek>({.session_id = media_, .time = position_us_});
    ev<Event::media_video_stream_reset_completed>({.session_id = media_});
    ev<Event::media_audio_stream_reset_completed>({.session_id = media_});
    ev<Event::media_video_stream_seek_end>({.session_id = media_});
    ev<Event::media_audio_stream_seek_end>({.session_id = media_});
    ev<Event::media_video_sink_loading_displayed>(frame(media_));
    ev<Event::media_player_buffer_changed>({.session_id = media_, .percent_filled = 100});
    ev<Event::media_player_position_changed>({.session_id = media_, .time = position_us_});
    // Closes the buffering state entered at the start of the seek; without it the item would still
    // count as buffering in the steps that follow.
    ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStatePlaying});
}

// Pause and resume.
void Scenario::pause_and_resume() {
    pause();
    play();
}

// Mute and unmute.
void Scenario::mute_toggles() {
    // The flip lasts beyond this call: starting from 0, the first call writes is_muted 1 and
    // volume 0, the next one is_muted 0 and volume 0.5.
    const uint8_t muted = muted_ ^= 1;
    ev<Event::media_channel_set_muted>({.session_id = media_, .is_muted = muted});
    ev<Event::media_audio_stream_set_muted>({.session_id = media_, .is_muted = muted});
    ev<Event::media_audio_sink_set_muted>({.session_id = media_, .is_muted = muted});
    // The volume goes to the mirrored session, while the three mute records above belong to the
    // media item.
    ev<Event::audio_volume_changed>({.session_id = mirror_, .volume = muted ? 0.0f : 0.5f});
}

// Buffers fill up.
void Scenario::buffers_fill() {
    // One draw sets all three sizes, so they keep their proportion: a draw of 64 gives 65,536 for
    // video, 8,192 for the audio stream and 4,096 for the audio sink. Being a multiple of 1024,
    // size divides by 8 and 16 without remainder.
    const auto size = static_cast<uint32_t>(rng_.range(64, 4096) * 1024);
    ev<Event::media_video_stream_encoded_buffer_size_changed>({.session_id = media_, .size = size});
    ev<Event::media_audio_stream_encoded_buffer_size_changed>({.session_id = media_, .size = size / 8});
    ev<Event::media_audio_sink_buffer_size_changed>({.session_id = media_, .size = size / 16});
    // The percentage is a separate draw and does not follow from size.
    ev<Event::media_player_buffer_changed>(
        {.session_id = media_, .percent_filled = static_cast<uint8_t>(rng_.range(50, 100))});
}

// The sender's cursor changes.
void Scenario::cursor_changes() {
    ev<Event::stream_player_cursor_shape_changed>({.session_id = mirror_,
                                                   .cursor_enabled = static_cast<uint16_t>(rng_.range(0, 1)),
                                                   .cursor_width = 48,
                                                   .cursor_height = 48});
    // The cursor position is computed from frame_, so it matches what frame() reports for the same
    // frame.
    ev<Event::video_stream_cursor_frame_displayed>(
        {.session_id = mirror_, .cursor_x = cursor_x(), .cursor_y = cursor_y(), .cursor_enabled = 1});
}

// A slow read is interrupted and reported.
void Scenario::slow_read_interrupted() {
    // No media_state_changed is written and position_us_ stays, so only the error record carries
    // the idle state.
    ev<Event::media_demuxer_interrupt>({.session_id = media_});
    ev<Event::media_player_error_changed>({.session_id = media_, .state = kStateIdle});
}

// The sender changes its audio and video formats.
void Scenario::formats_change() {
    // Taking a packet here moves the audio counters that both sessions share: if this one has id
    // 41, the next mirrored packet gets 42.
    AudioPacket p = next_audio_packet(media_);
    ev<Event::media_audio_sink_new_audio_config>(p);
    ev<Event::audio_config_changed>(audio_config(mirror_));
    ev<Event::audio_decoder_input_config_changed>(audio_config(mirror_));
    ev<Event::audio_decoder_output_config_changed>(audio_config(mirror_));
    ev<Event::video_config_changed>(video_config(mirror_));
    ev<Event::video_decoder_config_changed>(video_config(mirror_));
}

// The network's headroom changes.
void Scenario::headroom_changes() {
    // The delay is drawn in microseconds, from 80 to 200 ms.
    ev<Event::headroom_watcher_delay_changed>(
        {.session_id = mirror_, .playback_delay_us = static_cast<int64_t>(rng_.range(80'000, 200'000))});
    sink_info();
}

// Each call takes the next episode of the list, round and round.
void Scenario::next_episode() {
    // With twelve entries, calls 0 to 11 play each episode once and call 12 starts again with
    // audio_falls_behind. The order is part of the output: adding, removing or moving an entry
    // changes the bytes that a given seed produces.
    static constexpr void (Scenario::*kEpisodes[])() = {
        &Scenario::audio_falls_behind,     &Scenario::underrun,       &Scenario::late_video_frames,
        &Scenario::video_decoder_restarts, &Scenario::seek,           &Scenario::pause_and_resume,
        &Scenario::mute_toggles,           &Scenario::buffers_fill,   &Scenario::cursor_changes,
        &Scenario::slow_read_interrupted,  &Scenario::formats_change, &Scenario::headroom_changes,
    };
    (this->*kEpisodes[episode_++ % std::size(kEpisodes)])();
}

}  // namespace castrelay::tracegen::scenario
