/*
 * Writes a scripted trace in which a mirroring session and a media item run side by side. run()
 * opens both with setup(), then moves the clock a few milliseconds per step and lets one step
 * function emit a packet's or frame's whole path, until the event count nears the total, and
 * closes both with teardown(). The steps share one random generator, clock and frame counter, so
 * their order shapes the numbers that follow. Room for teardown() is measured beforehand and held
 * back through limit_.
 */
#include "castrelay-tracegen/scenario.h"

#include <cstdint>
#include <string>

#include "castrelay-tracegen/scenario_state.h"

namespace castrelay::tracegen {

namespace scenario {

void Scenario::run() {
    // With a total of 1000 and the eleven events of teardown(), the steps may fill up to 989. A
    // total of eleven or less gives 0 instead of wrapping round, and the loop below does not run.
    const uint64_t ending = teardown_events();
    limit_ = total_ > ending ? total_ - ending : 0;
    setup();
    // Steps repeat in eights: audio, video, media, episode, media, video, audio or media by
    // chance, episode. The loop ends on written_, not on a number of steps.
    for (uint64_t step = 0; written_ < limit_; ++step) {
        now_ += rng_.range(1'000'000, 4'000'000);  // a few ms between steps
        // Every fourth step a rarer episode, in turn, so that even a short
        // trace holds each; audio and media steps come in fixed places
        // too, and at random in between.
        if (step % 4 == 3) {
            next_episode();
        } else if (step % 4 == 1) {
            video_step();
        } else if (step % 8 == 0 || (step % 8 == 6 && rng_.chance(50))) {
            audio_step();
        } else {
            media_step();
        }
    }
    // Releases the room held back above, which the closing events need.
    limit_ = total_;
    teardown();
}

// The order follows the life of each session: the mirror is created before its configurations, and
// the media item is loaded, probed, given its streams and reported ready before play(). The draws
// come from the same rng_ as the steps, so an added one shifts the later numbers for a seed.
void Scenario::setup() {
    ev<Event::network_session_created>({.type = 1, .session_id = mirror_, .device_id = rng_.next()});
    ev<Event::headroom_watcher_delay_changed>({.session_id = mirror_, .playback_delay_us = 120'000});
    ev<Event::audio_config_changed>(audio_config(mirror_));
    ev<Event::audio_decoder_input_config_changed>(audio_config(mirror_));
    ev<Event::audio_decoder_output_config_changed>(audio_config(mirror_));
    ev<Event::audio_queue_input_config_changed>(audio_config(mirror_));
    ev<Event::audio_queue_output_config_changed>(audio_config(mirror_));
    ev<Event::audio_volume_changed>({.session_id = mirror_, .volume = 0.75f});
    ev<Event::video_config_changed>(video_config(mirror_));
    ev<Event::video_decoder_config_changed>(video_config(mirror_));
    ev<Event::stream_player_cursor_shape_changed>(
        {.session_id = mirror_, .cursor_enabled = 1, .cursor_width = 32, .cursor_height = 32});
    ev<Event::audio_packet_dropped_on_startup>(next_audio_packet(mirror_));
    ev<Event::video_packet_dropped_on_startup>(next_video_packet(mirror_));

    const std::string url =
        "https://media.example/show/" + std::to_string(rng_.range(1000, 9999)) + "/master.m3u8";
    ev<Event::media_channel_load_media>(
        {.session_id = media_, .url = std::vector<uint8_t>(url.begin(), url.end())});
    ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStateLoading});
    ev<Event::media_demuxer_probe_begin>({.session_id = media_});
    // The duration is in microseconds, as position_us_ is in the same time field elsewhere:
    // 1,800,000,000 is 30 minutes. The duration event below repeats the number, so change both
    // together.
    ev<Event::media_demuxer_probe_end>({.session_id = media_,
                                        .ffmpeg_rc = 0,
                                        .variant_count = 3,
                                        .duration = 1'800'000'000,
                                        .is_seekable = 1});
    ev<Event::media_demuxer_select_streams>({.session_id = media_, .audio_index = 1, .video_index = 0});
    ev<Event::media_player_duration_changed>({.session_id = media_, .time = 1'800'000'000});
    ev<Event::media_player_seekable_changed>({.session_id = media_, .is_seekable = 1});
    ev<Event::media_video_stream_new_video_config>(video_config(media_));
    ev<Event::media_audio_stream_new_audio_config>(audio_config(media_));
    ev<Event::media_audio_queue_change_sink_config>(audio_config(media_));
    ev<Event::media_player_buffer_changed>({.session_id = media_, .percent_filled = 40});
    ev<Event::media_video_stream_ready_to_play>({.session_id = media_});
    ev<Event::media_audio_stream_ready_to_play>({.session_id = media_});
    ev<Event::media_audio_sink_ready_to_play>({.session_id = media_});
    play();
}

// The request comes first, then the player, the streams and the sinks; the state change is last,
// once each part has reported. pause() keeps the same order.
void Scenario::play() {
    ev<Event::media_channel_play>({.session_id = media_});
    ev<Event::media_player_is_playing>({.session_id = media_});
    ev<Event::media_video_stream_play>({.session_id = media_});
    ev<Event::media_audio_stream_play>({.session_id = media_});
    ev<Event::media_video_sink_play>({.session_id = media_});
    ev<Event::media_audio_sink_play>({.session_id = media_});
    ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStatePlaying});
}

void Scenario::pause() {
    ev<Event::media_channel_pause>({.session_id = media_});
    ev<Event::media_player_is_paused>({.session_id = media_});
    ev<Event::media_video_stream_pause>({.session_id = media_});
    ev<Event::media_audio_stream_pause>({.session_id = media_});
    ev<Event::media_video_sink_pause>({.session_id = media_});
    ev<Event::media_audio_sink_pause>({.session_id = media_});
    ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStatePaused});
}

// A mirrored audio packet from the network to the sink.
void Scenario::audio_step() {
    const AudioPacket p = next_audio_packet(mirror_);
    ev<Event::audio_packet_received>({.packet = p, .castrelay_system_time_us = now_us()});
    ev<Event::audio_reorder_buffer_packet_received>(p);
    ev<Event::audio_reorder_buffer_packet_sent>(p);
    ev<Event::audio_decoder_packet_received>(p);
    // Only the size changes on decoding, so the decoded packet can still be matched to p. 480 * 2
    // * 2 is 1920 bytes, and the queue read of 3840 below covers two such packets.
    AudioPacket decoded = p;
    decoded.data_size = 480 * 2 * 2;
    ev<Event::audio_decoder_packet_sent>(decoded);
    ev<Event::audio_queue_packet_received>(decoded);
    ev<Event::audio_queue_read>({.sink_sample_capacity = 4096,
                                 .sink_delay_us = static_cast<int64_t>(rng_.range(20'000, 60'000)),
                                 .want_read_bytes = 3840,
                                 .actual_read_bytes = 3840});
    // Free and filled space add up to the sink's capacity of 4096: avail 512 gives a delay of
    // 3584. sink_info() keeps to the same sum with 1024 and 3072.
    const auto avail = static_cast<int32_t>(rng_.range(512, 2048));
    ev<Event::audio_sink_write_data>({.alsa_avail = avail,
                                      .alsa_delay = 4096 - avail,
                                      .samples_per_channel = 480,
                                      .written_samples_per_channel = 480});
    if (audio_id_ % 8 == 0) sink_info();
}

void Scenario::sink_info() {
    // The drift draw is unsigned, so it is cast before 3 is taken off: 0 to 6 becomes -3 to 3.
    ev<Event::audio_sink_info>({.alsa_avail = 1024,
                                .alsa_delay = 3072,
                                .alsa_time_ns = static_cast<int64_t>(now_),
                                .alsa_trigger_time = 1'000'000'000,
                                .total_written_frames = static_cast<uint64_t>(audio_id_) * 480,
                                .drift_correction_frames = static_cast<int32_t>(rng_.range(0, 6)) - 3,
                                .playback_delay_us = 85'000});
}

// A mirrored video packet from the network to the display and back.
void Scenario::video_step() {
    // media_step() moves the same counter, so mirrored frames need not have consecutive numbers. A
    // multiple of five that falls to the media item gives no cursor event here.
    ++frame_;
    const VideoPacket p = next_video_packet(mirror_);
    ev<Event::video_packet_received>({.packet = p, .castrelay_system_time_us = now_us()});
    ev<Event::video_decoder_packet_received>(p);
    // The begin event counts the packet being decoded and the end event does not: a draw of 4 is
    // reported as 5, then 4.
    const auto queue = static_cast<uint32_t>(rng_.range(0, 4));
    ev<Event::video_decoder_update_begin>(
        {.session_id = mirror_, .decoder_state = 2, .queue_size = queue + 1, .can_decode = 1});
    ev<Event::video_decoder_update_end>(
        {.session_id = mirror_, .decoder_state = 2, .queue_size = queue, .had_output = 1, .can_decode = 1});
    const VideoFrame f = frame(mirror_);
    ev<Event::video_decoder_frame_produced>(f);
    ev<Event::video_stream_frame_received>(f);
    ev<Event::video_stream_frame_displayed>(f);
    if (frame_ % 5 == 0) {
        ev<Event::video_stream_cursor_frame_displayed>(
            {.session_id = mirror_, .cursor_x = cursor_x(), .cursor_y = cursor_y(), .cursor_enabled = 1});
    }
    ev<Event::video_stream_displayed_frame_consumed>(
        {.session_id = mirror_, .physical_address = f.physical_address});
    ev<Event::video_decoder_frame_returned>({.session_id = mirror_, .physical_address = f.physical_address});
}

// One demuxed frame of the media item, to its stream and sink.
void Scenario::media_step() {
    // The counter is tested before it moves: 0, 3 and 6 are video, the two after each are audio.
    const bool video = (media_frames_++ % 3) == 0;
    ev<Event::media_demuxer_get_frame_begin>({.session_id = media_});
    // One position serves both kinds, so a video frame and two audio frames together move it by
    // 33,333 + 2 * 21,333 = 75,999 us.
    position_us_ += video ? 33'333 : 21'333;
    ev<Event::media_demuxer_get_frame_end>({.session_id = media_,
                                            .ffmpeg_rc = 0,
                                            .video_codec = kCodecH264,
                                            .audio_codec = kCodecAac,
                                            .config_size = 0,
                                            .data_size = static_cast<uint32_t>(rng_.range(300, 60'000)),
                                            .timestamp = position_us_,
                                            .is_end_of_stream = 0});
    if (video) {
        ++frame_;
        const VideoPacket p = next_video_packet(media_);
        ev<Event::media_video_stream_new_video_packet>(p);
        const VideoFrame f = frame(media_);
        ev<Event::media_video_sink_new_decoded_video>(f);
        ev<Event::media_video_sink_frame_displayed>(f);
    } else {
        const AudioPacket p = next_audio_packet(media_);
        ev<Event::media_audio_stream_new_audio_packet>(p);
        ev<Event::media_audio_sink_new_audio_packet>(p);
        // Moved before use, so push 3 reports position 3072. The played count is the same product,
        // in keeping with the zero silence and dropped counts.
        push_index_ += 1;
        ev<Event::media_audio_queue_push_packet>(
            {.update_index = push_index_,
             .packet = p,
             .media_time_us = position_us_,
             .playback_delay_us = 90'000,
             .sample_rate = kSampleRate,
             .push_pos = static_cast<int64_t>(push_index_) * 1024,
             .push_capacity = 65'536,
             .packet_offset = 0,
             .count_silence_audio_frames = 0,
             .count_dropped_audio_frames = 0,
             .count_played_audio_frames = static_cast<uint32_t>(push_index_ * 1024),
             .packet_consumed = 1});
    }
    // The counter has already moved on above, so the position goes out after each tenth media
    // frame, of either kind.
    if (media_frames_ % 10 == 0) {
        ev<Event::media_player_position_changed>({.session_id = media_, .time = position_us_});
    }
}

// The end passes from the demuxer through streams and sinks before the player reports it; the
// mirroring session goes last. run() first has this counted on a copy, so the number of events
// must not depend on anything the steps change, or the room kept would be wrong.
void Scenario::teardown() {
    ev<Event::media_demuxer_get_frame_end>({.session_id = media_,
                                            .ffmpeg_rc = -541478725,  // AVERROR_EOF
                                            .video_codec = kCodecH264,
                                            .audio_codec = kCodecAac,
                                            .config_size = 0,
                                            .data_size = 0,
                                            .timestamp = position_us_,
                                            .is_end_of_stream = 1});
    ev<Event::media_video_stream_input_reached_end>({.session_id = media_});
    ev<Event::media_audio_stream_input_reached_end>({.session_id = media_});
    ev<Event::media_video_sink_input_reached_end>({.session_id = media_});
    ev<Event::media_audio_sink_input_reached_end>({.session_id = media_});
    ev<Event::media_video_stream_reached_end>({.session_id = media_});
    ev<Event::media_audio_stream_reached_end>({.session_id = media_});
    ev<Event::media_audio_sink_reached_end>({.session_id = media_});
    ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStateEnded});
    ev<Event::network_session_about_to_be_deleted>({.session_id = mirror_});
    ev<Event::network_session_destroyed>({.session_id = mirror_});
}

// Counted on a copy that writes nothing, so that the room kept for the end
// follows the code.
uint64_t Scenario::teardown_events() const {
    Scenario dry = *this;
    dry.dry_run_ = true;
    // No limit may cut the count short, and written_ restarts at 0 so that only the closing events
    // are in the result.
    dry.limit_ = UINT64_MAX;
    dry.written_ = 0;
    dry.teardown();
    return dry.written_;
}

}  // namespace scenario

// events is the total for the trace, closing events included. The Scenario lives only for this
// call, so its clock and counters do not carry over to another trace.
void write_scenario(TraceBuilder& builder, uint64_t events, uint64_t seed) {
    scenario::Scenario(builder, events, seed).run();
}

}  // namespace castrelay::tracegen
