/*
 * Simulates a mirroring session in which audio and video packets are sent, cross a network that
 * can lose or reorder them, and are decoded and played. due() gives a time for each job from the
 * queues between the stages, next_time() reports the earliest, and step() runs it; the jobs feed
 * one another by filling those queues. start() has to run first and sets the first send times,
 * sending ends at stop_, and finish() at end_ counts and empties what is left. Media time is
 * content_us_ plus the time since begin_, so a jump in the media is a change of that one offset.
 */
#include "castrelay-tracegen/mirror_session.h"

#include <algorithm>

namespace castrelay::tracegen {

namespace {
// The delay a session starts with; mirror_audio.cpp has a constant of the same name as its lower
// bound, and the two need to agree.
constexpr uint64_t kBaseDelay = 120 * kMs;
constexpr uint64_t kIncidentGap = 20 * kSecond;

AudioConfig audio_config(uint32_t session) {
    return {.session_id = session,
            .codec_type = kCodecAac,
            .config_blob_size = 2,
            .sample_rate = static_cast<int32_t>(kSampleRate),
            .channel_count = 2};
}

VideoConfig video_config(uint32_t session) {
    return {.session_id = session,
            .codec_type = kCodecH264,
            .data_size = 38,
            .image_width = 1920,
            .image_height = 1080};
}

// For example, 50 per second gives 20,000,000 ns. The lower bound of 1 keeps a very high rate from
// giving a period of zero, which would send forever at one moment.
uint64_t period_of(double per_second) { return to_ns(1e9 / per_second, 1, UINT64_MAX); }
}  // namespace

// Sending stops before the session ends, to leave the last packets time to arrive: 300 ms earlier,
// or a quarter of a short window, so 100 ms for one of 400 ms. Network, latencies and stalls draw
// from streams of their own, so a change in how often one is drawn leaves the others as they were.
// A 10 ms packet at 48 kHz makes samples_ 480.
MirrorSession::MirrorSession(Device& device, uint32_t session_id, Window window, uint64_t seed)
    : device_(device),
      id_(session_id),
      begin_(device.origin + window.begin),
      stop_(device.origin + window.end - std::min<uint64_t>(300 * kMs, (window.end - window.begin) / 4)),
      end_(device.origin + window.end),
      rng_(stream(seed, 1)),
      network_(stream(seed, 2)),
      latency_(stream(seed, 3)),
      stalls_(stream(seed, 4)),
      audio_period_(device.knobs.audio_packet_ns),
      samples_(static_cast<uint32_t>(device.knobs.audio_packet_ns * kSampleRate / kSecond)),
      delay_ns_(kBaseDelay),
      video_period_(period_of(device.knobs.frame_rate)),
      flushes_(
          spaced_windows(stream(seed, 5), device.knobs.seek_rate, 0, window.begin + kSecond, window.end)) {
    // The sender's media starts somewhere within an hour, given in microseconds.
    content_us_ = static_cast<int64_t>(rng_.range(0, 3'600'000'000));
}

std::array<uint64_t, MirrorSession::kJobCount> MirrorSession::due() const {
    std::array<uint64_t, kJobCount> t;
    t.fill(kNever);
    if (finished_) return t;
    if (!started_) {
        t[kStart] = begin_;
        return t;
    }
    t[kAudioSend] = audio_next_;
    if (!audio_air_.empty()) t[kAudioArrive] = audio_air_.top().arrival;
    t[kAudioGap] = gap_deadline_;
    // slot_time() reads the front slot, so it must not be called on an empty queue.
    if (!slots_.empty()) t[kAudioSlot] = slot_time();
    t[kVideoSend] = video_next_;
    if (!video_air_.empty()) t[kVideoArrive] = video_air_.top().arrival;
    // The decoder has one job with two meanings: the end of the update under way, or, when idle,
    // the arrival of the next input.
    if (busy_) {
        t[kDecoder] = update_end_;
    } else if (!decoder_in_.empty()) {
        t[kDecoder] = decoder_in_.front().arrival;
    }
    const auto& flushes = flushes_.all();
    // Flushes planned for after sending has stopped are left out.
    if (next_flush_ < flushes.size() && device_.origin + flushes[next_flush_].begin < stop_) {
        t[kFlush] = device_.origin + flushes[next_flush_].begin;
    }
    if (incident_next_ < stop_) t[kIncident] = incident_next_;
    // Jobs due later than end_ need no mask: finish() runs before them, and from then on nothing
    // is due.
    t[kFinish] = end_;
    return t;
}

uint64_t MirrorSession::next_time() const {
    const auto t = due();
    return *std::min_element(t.begin(), t.end());
}

// now must be what next_time() returned for the same state, or the job found here would run at the
// wrong time. Equal times go to the job that is first in the enum.
void MirrorSession::step(uint64_t now) {
    const auto t = due();
    const auto job = static_cast<Job>(std::min_element(t.begin(), t.end()) - t.begin());
    switch (job) {
        case kStart:
            return start(now);
        case kAudioSend:
            return send_audio(now);
        case kAudioArrive:
            return audio_arrives(now);
        case kAudioGap:
            gap_deadline_ = kNever;
            // Gives up on the missing packets by moving on to the lowest id held. With 5 expected
            // and 6, 7 and 9 held, 6 and 7 are released and a new wait starts for 8. The deadline
            // is cleared first, so that release_audio() can set a fresh one.
            if (!held_.empty()) expected_ = held_.begin()->first;
            return release_audio(now);
        case kAudioSlot:
            return play_slot(now);
        case kVideoSend:
            return send_video(now);
        case kVideoArrive:
            return video_arrives(now);
        case kDecoder:
            return decoder_step(now);
        case kFlush:
            return flush(now);
        case kIncident:
            return incident(now);
        case kFinish:
            return finish(now);
        case kJobCount:
            break;
    }
}

void MirrorSession::start(uint64_t now) {
    started_ = true;
    // The starting delay counts towards the maximum, so a session whose delay does not grow still
    // reports one.
    device_.truth.max_playback_delay_us =
        std::max(device_.truth.max_playback_delay_us, static_cast<int64_t>(delay_ns_ / kUs));
    uint64_t t = now;
    put<Event::network_session_created>(t, {.type = 1, .session_id = id_, .device_id = device_.device_id});
    put<Event::headroom_watcher_delay_changed>(
        t += hop(), {.session_id = id_, .playback_delay_us = static_cast<int64_t>(delay_ns_ / kUs)});
    put<Event::audio_config_changed>(t += hop(), audio_config(id_));
    put<Event::audio_decoder_input_config_changed>(t += hop(), audio_config(id_));
    put<Event::audio_decoder_output_config_changed>(t += hop(), audio_config(id_));
    put<Event::audio_queue_input_config_changed>(t += hop(), audio_config(id_));
    put<Event::audio_queue_output_config_changed>(t += hop(), audio_config(id_));
    put<Event::audio_volume_changed>(t += hop(), {.session_id = id_, .volume = 0.75f});
    put<Event::video_config_changed>(t += hop(), video_config(id_));
    put<Event::video_decoder_config_changed>(t += hop(), video_config(id_));
    put<Event::stream_player_cursor_shape_changed>(
        t += hop(), {.session_id = id_, .cursor_enabled = 1, .cursor_width = 32, .cursor_height = 32});
    // The first packets come before the pipeline is ready.
    const AudioInFlight first_audio{t, 0, t, 300};
    put<Event::audio_packet_dropped_on_startup>(t += 20 * kMs, audio_packet(first_audio));
    const VideoInFlight first_video{t, content_us_, t, 40'000, 0};
    put<Event::video_packet_dropped_on_startup>(t += hop(), video_packet(first_video));
    // Both streams start 40 ms after the session does, counted from now and not from the last
    // setup record.
    audio_next_ = now + 40 * kMs;
    video_next_ = now + 40 * kMs;
    content_us_ += static_cast<int64_t>(video_period_ / kUs);  // the dropped frame's time is taken
    // The gap is 20 s times 0.5 plus the draw: a draw of 0.25 gives 15 s.
    incident_next_ = now + to_ns(static_cast<double>(kIncidentGap) * (0.5 + rng_.uniform()), 1, UINT64_MAX);
    // In a very short window the first send may already be too late: a 40 ms window has its stop_
    // at 30 ms, so nothing is sent.
    if (audio_next_ >= stop_) audio_next_ = kNever;
    if (video_next_ >= stop_) video_next_ = kNever;
}

// The sender jumps in its media: everything under way is flushed.
void MirrorSession::flush(uint64_t now) {
    // Has to come before the idle check: a skipped flush that stayed current would be due again at
    // once, without end.
    ++next_flush_;
    if (device_.idles.at(now - device_.origin) != nullptr) return;  // nothing to flush
    ++device_.truth.flushes;
    // The playback time of the last packet the reorder buffer passed or gave up on. With 101
    // expected and 10 ms packets, that is 1,000,000 us.
    const int64_t until_us = (expected_ - 1) * static_cast<int64_t>(audio_period_ / kUs);
    const int64_t shown_us = content_us_ + static_cast<int64_t>((now - begin_) / kUs);
    // Moves the media 30 s ahead by changing the offset: 5 s into a session with an offset of 0,
    // the shown time is 5,000,000 us and the resume time 35,000,000.
    content_us_ += 30'000'000;
    const int64_t resume_us = content_us_ + static_cast<int64_t>((now - begin_) / kUs);
    uint64_t t = now;
    put<Event::audio_flush>(t, {.session_id = id_, .until_us = until_us});
    put<Event::audio_reorder_buffer_flush>(t += hop(), {.session_id = id_, .until_us = until_us});
    put<Event::audio_queue_flush>(t += hop(), {.session_id = id_, .until_us = until_us});
    put<Event::video_decoder_begin_flush>(t += hop(), {.session_id = id_});
    put<Event::video_decoder_seek>(t += hop(), {.session_id = id_, .time = resume_us});
    put<Event::video_decoder_reset>(t += hop(), {.session_id = id_});
    held_.clear();
    queued_.clear();
    slots_.clear();
    // Packets still in the air are not removed. Their ids now lie below expected_, so
    // audio_arrives() counts them as late when they come in, and the buffer waits for the first
    // packet sent after the flush.
    expected_ = next_id_;
    gap_deadline_ = kNever;
    drop_before_us_ = shown_us + 1;
}

// Now and then the sender changes something small.
void MirrorSession::incident(uint64_t now) {
    // Set again first, so each way out of the function leaves a next incident planned.
    incident_next_ = now + to_ns(static_cast<double>(kIncidentGap) * (0.5 + rng_.uniform()), 1, UINT64_MAX);
    if (const Window* idle = device_.idles.at(now - device_.origin)) {
        // Within an idle period nothing changes, and the next incident is put off at least until
        // the period ends.
        incident_next_ = std::max(incident_next_, device_.origin + idle->end);
        return;
    }
    uint64_t t = now;
    switch (rng_.range(0, 2)) {
        case 0: {
            // One size serves for width and height, in multiples of 16.
            const auto size = static_cast<uint16_t>(rng_.range(1, 3) * 16);
            put<Event::stream_player_cursor_shape_changed>(
                t, {.session_id = id_, .cursor_enabled = 1, .cursor_width = size, .cursor_height = size});
            put<Event::video_stream_cursor_frame_displayed>(
                t + hop(), {.session_id = id_,
                            .cursor_x = static_cast<float>(rng_.range(0, 1919)) + 0.5f,
                            .cursor_y = static_cast<float>(rng_.range(0, 1079)) + 0.25f,
                            .cursor_enabled = 1});
            break;
        }
        case 1:
            put<Event::audio_volume_changed>(
                t, {.session_id = id_, .volume = static_cast<float>(rng_.range(0, 16)) / 16.0f});
            break;
        default:
            // Announces the configuration again with the same values as start(); the records
            // repeat but the format stays the same.
            put<Event::audio_config_changed>(t, audio_config(id_));
            put<Event::audio_decoder_input_config_changed>(t += hop(), audio_config(id_));
            put<Event::audio_decoder_output_config_changed>(t += hop(), audio_config(id_));
            put<Event::video_config_changed>(t += hop(), video_config(id_));
            put<Event::video_decoder_config_changed>(t += hop(), video_config(id_));
            break;
    }
}

// What is still on its way is dropped; an update under way ends first.
void MirrorSession::finish(uint64_t now) {
    finished_ = true;
    // Has to come before last_ is read below, because the records of the update may lie after now
    // and the closing ones must follow them.
    if (busy_) finish_update(update_end_);
    // Still on the way (an outage, a long delay): never received.
    device_.truth.audio_packets_lost += audio_air_.size();
    // Counted before the queues are emptied. Packets in held_ and queued_ are not added to the
    // losses, as they did arrive.
    device_.truth.video_frames_lost += video_air_.size();
    audio_air_ = {};
    video_air_ = {};
    held_.clear();
    queued_.clear();
    slots_.clear();
    decoder_in_.clear();
    // At least 1 ms after the latest record, so the deletion of the session closes its part of the
    // trace.
    uint64_t t = std::max(now, last_ + kMs);
    put<Event::network_session_about_to_be_deleted>(t, {.session_id = id_});
    put<Event::network_session_destroyed>(t + hop(), {.session_id = id_});
}

}  // namespace castrelay::tracegen
