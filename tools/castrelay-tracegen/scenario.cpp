#include "scenario.h"

#include <string>

namespace castrelay::tracegen {

namespace {

// splitmix64: small, fast and the same everywhere, unlike the standard
// distributions.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [lo, hi].
    uint64_t range(uint64_t lo, uint64_t hi) { return lo + next() % (hi - lo + 1); }
    bool chance(unsigned percent) { return next() % 100 < percent; }

private:
    uint64_t state_;
};

constexpr uint32_t kCodecAac = 2;
constexpr uint32_t kCodecH264 = 1;
constexpr uint32_t kSampleRate = 48000;
constexpr uint16_t kStateIdle = 0, kStateLoading = 1, kStatePlaying = 2, kStatePaused = 3,
                   kStateBuffering = 4, kStateEnded = 5;

class Scenario {
public:
    Scenario(TraceBuilder& b, uint64_t events, uint64_t seed)
        : b_(b), total_(events), rng_(seed), now_(1'000'000'000ull + rng_.range(0, 1'000'000'000)) {
        mirror_ = static_cast<uint32_t>(rng_.range(1, 999));
        media_ = mirror_ + 1;
    }

    void run() {
        limit_ = total_ > kTeardownEvents ? total_ - kTeardownEvents : 0;
        setup();
        for (uint64_t step = 0; written_ < limit_; ++step) {
            now_ += rng_.range(1'000'000, 4'000'000);  // a few ms between steps
            // Every fourth step a rarer episode, in turn, so that even a short
            // trace holds each; audio and media steps come in fixed places
            // too, and at random in between.
            if (step % 4 == 3) {
                episode(episode_++ % kEpisodes);
            } else if (step % 4 == 1) {
                video_step();
            } else if (step % 8 == 0 || (step % 8 == 6 && rng_.chance(50))) {
                audio_step();
            } else {
                media_step();
            }
        }
        limit_ = total_;
        teardown();
    }

private:
    static constexpr uint64_t kTeardownEvents = 11;
    static constexpr unsigned kEpisodes = 12;

    template <Event E>
    void ev(const typename RecordOf<E>::type& record) {
        if (written_ >= limit_) return;
        now_ += rng_.range(1'000, 50'000);
        b_.emit<E>(now_, record);
        ++written_;
    }

    int64_t now_us() const { return static_cast<int64_t>(now_ / 1000); }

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

    VideoPacket next_video_packet(uint32_t session) {
        video_ts_us_ += 16'667;
        return {.session_id = session,
                .codec_type = kCodecH264,
                .data_size = static_cast<uint32_t>(rng_.range(2'000, key_frame() ? 180'000 : 30'000)),
                .timestamp_us = video_ts_us_,
                .rotation_deg = 0.0f};
    }

    bool key_frame() const { return frame_ % 60 == 0; }

    VideoFrame frame(uint32_t session) {
        const uint64_t slot = frame_ % 8;
        return {.session_id = session,
                .physical_address = 0x3F000000ull + slot * 0x7E9000ull,
                .data_size = 1920 * 1088 * 3 / 2,
                .timestamp = video_ts_us_,
                .geometry = {.padded_width = 1920,
                             .padded_height = 1088,
                             .image_width = 1920,
                             .image_height = 1080,
                             .crop_left = 0,
                             .crop_top = 0},
                .cursor_x = cursor_x(),
                .cursor_y = cursor_y(),
                .cursor_enabled = 1};
    }

    // Quarter pixels: exact in binary and short in decimal.
    float cursor_x() const { return static_cast<float>(frame_ % 1920) + 0.25f; }
    float cursor_y() const { return static_cast<float>((frame_ * 3) % 1080) + 0.5f; }

    AudioConfig audio_config(uint32_t session) const {
        return {.session_id = session,
                .codec_type = kCodecAac,
                .config_blob_size = 2,
                .sample_rate = static_cast<int32_t>(kSampleRate),
                .channel_count = 2};
    }

    VideoConfig video_config(uint32_t session) const {
        return {.session_id = session, .codec_type = kCodecH264, .data_size = 38, .image_width = 1920, .image_height = 1080};
    }

    void setup() {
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

        const std::string url = "https://media.example/show/" + std::to_string(rng_.range(1000, 9999)) + "/master.m3u8";
        ev<Event::media_channel_load_media>({.session_id = media_, .url = std::vector<uint8_t>(url.begin(), url.end())});
        ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStateLoading});
        ev<Event::media_demuxer_probe_begin>({.session_id = media_});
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

    void play() {
        ev<Event::media_channel_play>({.session_id = media_});
        ev<Event::media_player_is_playing>({.session_id = media_});
        ev<Event::media_video_stream_play>({.session_id = media_});
        ev<Event::media_audio_stream_play>({.session_id = media_});
        ev<Event::media_video_sink_play>({.session_id = media_});
        ev<Event::media_audio_sink_play>({.session_id = media_});
        ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStatePlaying});
    }

    void pause() {
        ev<Event::media_channel_pause>({.session_id = media_});
        ev<Event::media_player_is_paused>({.session_id = media_});
        ev<Event::media_video_stream_pause>({.session_id = media_});
        ev<Event::media_audio_stream_pause>({.session_id = media_});
        ev<Event::media_video_sink_pause>({.session_id = media_});
        ev<Event::media_audio_sink_pause>({.session_id = media_});
        ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStatePaused});
    }

    // A mirrored audio packet from the network to the sink.
    void audio_step() {
        const AudioPacket p = next_audio_packet(mirror_);
        ev<Event::audio_packet_received>({.packet = p, .castrelay_system_time_us = now_us()});
        ev<Event::audio_reorder_buffer_packet_received>(p);
        ev<Event::audio_reorder_buffer_packet_sent>(p);
        ev<Event::audio_decoder_packet_received>(p);
        AudioPacket decoded = p;
        decoded.data_size = 480 * 2 * 2;
        ev<Event::audio_decoder_packet_sent>(decoded);
        ev<Event::audio_queue_packet_received>(decoded);
        ev<Event::audio_queue_read>({.sink_sample_capacity = 4096,
                                     .sink_delay_us = static_cast<int64_t>(rng_.range(20'000, 60'000)),
                                     .want_read_bytes = 3840,
                                     .actual_read_bytes = 3840});
        const auto avail = static_cast<int32_t>(rng_.range(512, 2048));
        ev<Event::audio_sink_write_data>(
            {.alsa_avail = avail, .alsa_delay = 4096 - avail, .samples_per_channel = 480, .written_samples_per_channel = 480});
        if (audio_id_ % 8 == 0) sink_info();
    }

    void sink_info() {
        ev<Event::audio_sink_info>({.alsa_avail = 1024,
                                    .alsa_delay = 3072,
                                    .alsa_time_ns = static_cast<int64_t>(now_),
                                    .alsa_trigger_time = 1'000'000'000,
                                    .total_written_frames = static_cast<uint64_t>(audio_id_) * 480,
                                    .drift_correction_frames = static_cast<int32_t>(rng_.range(0, 6)) - 3,
                                    .playback_delay_us = 85'000});
    }

    // A mirrored video packet from the network to the display and back.
    void video_step() {
        ++frame_;
        const VideoPacket p = next_video_packet(mirror_);
        ev<Event::video_packet_received>({.packet = p, .castrelay_system_time_us = now_us()});
        ev<Event::video_decoder_packet_received>(p);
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
        ev<Event::video_stream_displayed_frame_consumed>({.session_id = mirror_, .physical_address = f.physical_address});
        ev<Event::video_decoder_frame_returned>({.session_id = mirror_, .physical_address = f.physical_address});
    }

    // One demuxed frame of the media item, to its stream and sink.
    void media_step() {
        const bool video = (media_frames_++ % 3) == 0;
        ev<Event::media_demuxer_get_frame_begin>({.session_id = media_});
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
            push_index_ += 1;
            ev<Event::media_audio_queue_push_packet>({.update_index = push_index_,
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
        if (media_frames_ % 10 == 0) {
            ev<Event::media_player_position_changed>({.session_id = media_, .time = position_us_});
        }
    }

    void episode(unsigned which) {
        switch (which) {
            case 0:  // the mirrored audio falls behind and is flushed
                ev<Event::audio_flush>({.session_id = mirror_, .until_us = play_us_});
                ev<Event::audio_reorder_buffer_flush>({.session_id = mirror_, .until_us = play_us_});
                ev<Event::audio_queue_flush>({.session_id = mirror_, .until_us = play_us_});
                break;
            case 1:  // an underrun: silence fills the gap
                ev<Event::audio_sink_write_silence>(
                    {.alsa_avail = 3800, .alsa_delay = 296, .samples_per_channel = 480, .written_samples_per_channel = 480});
                ev<Event::audio_sink_dropped_samples>({.dropped_samples_per_channel = static_cast<uint32_t>(rng_.range(1, 480))});
                ev<Event::audio_sink_clock_drift_update>({.alsa_clock_lead_ns = static_cast<int64_t>(rng_.range(0, 400'000)) - 200'000,
                                                          .old_alsa_clock_correction_ns = -12'000,
                                                          .old_correction_frames = -1,
                                                          .extra_correction_frames = 1});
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
                break;
            case 2: {  // late video frames are dropped
                const VideoFrame f = frame(mirror_);
                ev<Event::video_decoder_drop>({.session_id = mirror_, .pack_timestamp = video_ts_us_, .seek_timestamp = video_ts_us_ + 100'000});
                ev<Event::video_stream_frame_dropped>(f);
                ev<Event::media_video_sink_frame_dropped>(frame(media_));
                break;
            }
            case 3:  // the mirrored video decoder starts over
                ev<Event::video_decoder_begin_flush>({.session_id = mirror_});
                ev<Event::video_decoder_seek>({.session_id = mirror_, .time = video_ts_us_});
                ev<Event::video_decoder_reset>({.session_id = mirror_});
                break;
            case 4:  // the viewer seeks in the media item
                position_us_ += 30'000'000;
                ev<Event::media_channel_seek>({.session_id = media_, .time = position_us_});
                ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStateBuffering});
                ev<Event::media_demuxer_seek>({.session_id = media_, .time = position_us_});
                ev<Event::media_video_stream_seek_begin>({.session_id = media_, .time = position_us_});
                ev<Event::media_audio_stream_seek_begin>({.session_id = media_, .time = position_us_});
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
                ev<Event::media_player_media_state_changed>({.session_id = media_, .state = kStatePlaying});
                break;
            case 5:  // pause and resume
                pause();
                play();
                break;
            case 6: {  // mute and unmute
                const uint8_t muted = muted_ ^= 1;
                ev<Event::media_channel_set_muted>({.session_id = media_, .is_muted = muted});
                ev<Event::media_audio_stream_set_muted>({.session_id = media_, .is_muted = muted});
                ev<Event::media_audio_sink_set_muted>({.session_id = media_, .is_muted = muted});
                ev<Event::audio_volume_changed>({.session_id = mirror_, .volume = muted ? 0.0f : 0.5f});
                break;
            }
            case 7: {  // buffers fill up
                const auto size = static_cast<uint32_t>(rng_.range(64, 4096) * 1024);
                ev<Event::media_video_stream_encoded_buffer_size_changed>({.session_id = media_, .size = size});
                ev<Event::media_audio_stream_encoded_buffer_size_changed>({.session_id = media_, .size = size / 8});
                ev<Event::media_audio_sink_buffer_size_changed>({.session_id = media_, .size = size / 16});
                ev<Event::media_player_buffer_changed>({.session_id = media_, .percent_filled = static_cast<uint8_t>(rng_.range(50, 100))});
                break;
            }
            case 8:  // the sender's cursor changes
                ev<Event::stream_player_cursor_shape_changed>({.session_id = mirror_,
                                                               .cursor_enabled = static_cast<uint16_t>(rng_.range(0, 1)),
                                                               .cursor_width = 48,
                                                               .cursor_height = 48});
                ev<Event::video_stream_cursor_frame_displayed>(
                    {.session_id = mirror_, .cursor_x = cursor_x(), .cursor_y = cursor_y(), .cursor_enabled = 1});
                break;
            case 9:  // a slow read is interrupted and reported
                ev<Event::media_demuxer_interrupt>({.session_id = media_});
                ev<Event::media_player_error_changed>({.session_id = media_, .state = kStateIdle});
                break;
            case 10: {  // the sender changes its audio and video formats
                AudioPacket p = next_audio_packet(media_);
                ev<Event::media_audio_sink_new_audio_config>(p);
                ev<Event::audio_config_changed>(audio_config(mirror_));
                ev<Event::audio_decoder_input_config_changed>(audio_config(mirror_));
                ev<Event::audio_decoder_output_config_changed>(audio_config(mirror_));
                ev<Event::video_config_changed>(video_config(mirror_));
                ev<Event::video_decoder_config_changed>(video_config(mirror_));
                break;
            }
            default:  // the network's headroom changes
                ev<Event::headroom_watcher_delay_changed>(
                    {.session_id = mirror_, .playback_delay_us = static_cast<int64_t>(rng_.range(80'000, 200'000))});
                sink_info();
                break;
        }
    }

    void teardown() {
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

    TraceBuilder& b_;
    uint64_t total_;
    uint64_t limit_ = 0;
    uint64_t written_ = 0;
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
};

}  // namespace

void write_scenario(TraceBuilder& builder, uint64_t events, uint64_t seed) {
    Scenario(builder, events, seed).run();
}

}  // namespace castrelay::tracegen
