/*
 * Simulates one played media item as a set of timed jobs: due() works out when each job could run
 * next, next_time() reports the earliest, and step() works the times out again and runs that job.
 * load() comes first and sets up the playback clock; from then on demuxing, display, silence,
 * seeks, pauses and incidents compete by time until finish(). The pair clock_media_us_ and
 * clock_at_ ties media time to trace time, and a seek, a pause or the load moves it. Records go
 * out through put(), which keeps the latest record time in last_, since a job often writes records
 * later than the time it ran at.
 */
#include "castrelay-tracegen/media_session.h"

#include <algorithm>
#include <string>

#include "castrelay-tracegen/hd_frame.h"

namespace castrelay::tracegen {

namespace {
constexpr uint64_t kLead = 400 * kMs;     // how far ahead of the clock the demuxer reads
constexpr uint64_t kPreroll = 200 * kMs;  // from play to the first frame
constexpr uint64_t kIncidentGap = 25 * kSecond;
// The floor of the reported playback delay, 90 ms; buffering adds to it and the addition fades
// back to it.
constexpr int64_t kMediaDelayUs = 90'000;

AudioConfig audio_config(uint32_t session) {
    return {.session_id = session,
            .codec_type = kCodecAac,
            .config_blob_size = 2,
            .sample_rate = static_cast<int32_t>(kSampleRate),
            .channel_count = 2};
}
}  // namespace

// The three random streams are split off the seed by number, so extra latency draws do not shift
// the content or the seeks. begin_ and end_ are absolute, while seeks_ stays relative to
// device.origin, which due() adds back. Seeks are kept from the first 2 s and the last second of
// the window; the check on window.end stops the unsigned subtraction from wrapping.
MediaSession::MediaSession(Device& device, uint32_t session_id, Window window, uint64_t seed)
    : device_(device),
      id_(session_id),
      begin_(device.origin + window.begin),
      end_(device.origin + window.end),
      rng_(stream(seed, 1)),
      latency_(stream(seed, 2)),
      video_period_(to_ns(1e9 / device.knobs.frame_rate, 1, UINT64_MAX)),
      seeks_(spaced_windows(stream(seed, 3), device.knobs.seek_rate, 0, window.begin + 2 * kSecond,
                            window.end > kSecond ? window.end - kSecond : 0)) {
    // Long enough for any window, however much is skipped.
    content_us_ =
        static_cast<int64_t>(rng_.range(1'200, 7'200) * 1'000'000 + (window.end - window.begin) / kUs * 4);
}

// Turns media time into trace time. With the clock at 10,000,000 us shown at T, media time
// 10,040,000 gives T + 40 ms. Media time before the clock's base counts as the base, because a
// negative difference would wrap when made unsigned.
uint64_t MediaSession::present_at(int64_t media_us) const {
    return clock_at_ + static_cast<uint64_t>(std::max<int64_t>(0, media_us - clock_media_us_)) * kUs;
}

// Multiplies before dividing, so rounding does not add up from frame to frame: with a period of
// 16,666,667 ns, frame 3 is at 50,000 us, where three rounded periods would give 49,998.
int64_t MediaSession::next_video_us() const {
    return video_base_us_ + static_cast<int64_t>(video_count_ * video_period_ / kUs);
}

// The packet length is 64,000/3 us, not a whole number, so the count is multiplied first: packets
// 1, 2 and 3 start at 21,333, 42,666 and exactly 64,000 us after the base.
int64_t MediaSession::next_audio_us() const {
    return audio_base_us_ + static_cast<int64_t>(audio_count_ * 64'000 / 3);  // 1,024 samples at 48 kHz
}

// The second argument cycles through six values 0x7E9000 apart, so frame 7 gets the same one as
// frame 1.
VideoFrame MediaSession::frame(int64_t media_us, uint64_t index) const {
    return hd_frame(id_, 0x5A000000ull + (index % 6) * 0x7E9000ull, media_us, 0.0f, 0.0f, 0);
}

// Three phases: while the buffer is dry the delay grows by a microsecond per microsecond, so 400
// ms in it is 490,000; after recovery the extra shrinks in a straight line; otherwise it is the
// floor. With an extra of 1,000,000 us, 2 s after recovery leaves three fifths of it, 690,000 in
// all.
int64_t MediaSession::playback_delay_us(uint64_t now) const {
    // The second test keeps now - dry_since_ from wrapping when the dry spell is set to begin
    // later than now.
    if (now < buffering_until_ && now >= dry_since_)
        return kMediaDelayUs + static_cast<int64_t>((now - dry_since_) / kUs);
    // Zero means no recovery has been recorded yet; a recovery still ahead of now must not reach
    // the subtraction below.
    if (recovered_at_ == 0 || now < recovered_at_) return kMediaDelayUs;
    // The extra fades over five seconds once playing again.
    const uint64_t since = now - recovered_at_;
    // Besides ending the fade, this keeps 5 * kSecond - since from going below zero further down.
    if (since >= 5 * kSecond) return kMediaDelayUs;
    return kMediaDelayUs +
           extra_delay_us_ * static_cast<int64_t>(5 * kSecond - since) / static_cast<int64_t>(5 * kSecond);
}

// Gives one time per job, kNever for a job that cannot run in the present state. Before loading,
// the sole candidate is kLoad; during a pause, kResume and kFinish; after finish() there is none,
// which is how the session reports that it is done.
std::array<uint64_t, MediaSession::kJobCount> MediaSession::due() const {
    std::array<uint64_t, kJobCount> t;
    t.fill(kNever);
    if (finished_) return t;
    if (!loaded_) {
        t[kLoad] = begin_;
        return t;
    }
    // Set before the pause check, so an item whose pause outlasts its window still ends on time.
    t[kFinish] = end_;
    if (!playing_) {
        t[kResume] = resume_at_;
        return t;
    }
    // The stream that is further behind in media time sets the pace of the demuxer.
    const int64_t next_us = std::min(next_video_us(), next_audio_us());
    const uint64_t present = present_at(next_us);
    // Reading starts kLead before the data is due, but not before the demuxer is free. The
    // comparison guards the subtraction against times smaller than kLead.
    const uint64_t demux_at = std::max(demux_free_, present > kLead ? present - kLead : 0);
    if (demux_at < end_) t[kDemux] = demux_at;
    // A frame that is decoded late waits for ready_at. Just the front of the queue is looked at,
    // so a slow frame also holds back those behind it.
    if (!decoded_.empty()) t[kDisplay] = std::max(decoded_.front().present_at, decoded_.front().ready_at);
    t[kSilence] = next_silence_;
    const auto& seeks = seeks_.all();
    // A seek that falls into a buffering spell waits until the spell is over.
    if (next_seek_ < seeks.size())
        t[kSeek] = std::max(device_.origin + seeks[next_seek_].begin, buffering_until_);
    // The window list is relative to the origin, hence the subtraction here and the addition
    // below. idle_from_ lies just past the last record of the load or resume, so the search starts
    // after what is already written.
    if (const Window* idle = device_.idles.next_after(idle_from_ - device_.origin)) {
        t[kPause] = std::max(device_.origin + idle->begin, idle_from_);
    }
    if (incident_next_ < end_) t[kIncident] = incident_next_;
    // Nothing but the end from the end on.
    for (size_t job = 0; job < kFinish; ++job) {
        if (t[job] >= end_) t[job] = kNever;
    }
    return t;
}

uint64_t MediaSession::next_time() const {
    const auto t = due();
    return *std::min_element(t.begin(), t.end());
}

// Expects now to be the value next_time() gave, with no change of state in between, so that due()
// leads to the same job. min_element takes the first of equal times, so the order of the enum is
// the priority: a demux goes before a display due at the same moment.
void MediaSession::step(uint64_t now) {
    const auto t = due();
    switch (static_cast<Job>(std::min_element(t.begin(), t.end()) - t.begin())) {
        case kLoad:
            return load(now);
        case kDemux:
            return demux(now);
        case kDisplay:
            return display(now);
        case kSilence:
            return push_silence(now);
        case kSeek:
            return seek(now);
        case kPause: {
            pause(now);
            const Window* idle = device_.idles.at(now - device_.origin);
            // With no idle window at this time, the item is set to resume at once.
            resume_at_ = idle != nullptr ? device_.origin + idle->end : now;
            return;
        }
        case kResume: {
            play(now);
            const uint64_t shift = now - paused_at_;
            // The clock and the frames already decoded move by the same amount, so a frame that
            // was 30 ms from being shown at paused_at_ is 30 ms from it at the resume. Shifting
            // just one of them would put queued frames out of step with those demuxed later.
            clock_at_ += shift;
            for (Decoded& d : decoded_) d.present_at += shift;
            demux_free_ = std::max(demux_free_, now);
            resume_at_ = kNever;
            // Starts the next search for an idle period after the records play() has just written.
            idle_from_ = last_ + 1;
            return;
        }
        case kIncident:
            return incident(now);
        case kFinish:
            return finish(now);
        case kJobCount:
            break;
    }
}

void MediaSession::load(uint64_t now) {
    loaded_ = true;
    const std::string url =
        "https://media.example/show/" + std::to_string(rng_.range(1000, 9999)) + "/master.m3u8";
    // t runs through the whole chain: a put adds a drawn latency to it first, so the records
    // follow one another as the stages would report them.
    uint64_t t = now;
    put<Event::media_channel_load_media>(
        t, {.session_id = id_, .url = std::vector<uint8_t>(url.begin(), url.end())});
    put<Event::media_player_media_state_changed>(t += hop(), {.session_id = id_, .state = kStateLoading});
    put<Event::media_demuxer_probe_begin>(t += hop(), {.session_id = id_});
    put<Event::media_demuxer_probe_end>(
        t += latency::probe.draw(latency_),
        {.session_id = id_, .ffmpeg_rc = 0, .variant_count = 3, .duration = content_us_, .is_seekable = 1});
    put<Event::media_demuxer_select_streams>(t += hop(),
                                             {.session_id = id_, .audio_index = 1, .video_index = 0});
    put<Event::media_player_duration_changed>(t += hop(), {.session_id = id_, .time = content_us_});
    put<Event::media_player_seekable_changed>(t += hop(), {.session_id = id_, .is_seekable = 1});
    put<Event::media_video_stream_new_video_config>(t += hop(), {.session_id = id_,
                                                                 .codec_type = kCodecH264,
                                                                 .data_size = 38,
                                                                 .image_width = 1920,
                                                                 .image_height = 1080});
    put<Event::media_audio_stream_new_audio_config>(t += hop(), audio_config(id_));
    put<Event::media_audio_queue_change_sink_config>(t += hop(), audio_config(id_));
    put<Event::media_player_buffer_changed>(t += hop(), {.session_id = id_, .percent_filled = 40});
    put<Event::media_video_stream_ready_to_play>(t += hop(), {.session_id = id_});
    put<Event::media_audio_stream_ready_to_play>(t += hop(), {.session_id = id_});
    put<Event::media_audio_sink_ready_to_play>(t += hop(), {.session_id = id_});
    // play() advances its own copy of the time, so the lines below take last_, which put() has
    // raised to the final record of play().
    play(t + hop());
    playing_ = true;
    clock_at_ = last_ + kPreroll;
    // The first data is due 200 ms from here, less than the 400 ms lead, so this value and not the
    // lead decides when the first demux runs: straight away.
    demux_free_ = last_;
    idle_from_ = last_ + 1;
    incident_next_ = now + to_ns(static_cast<double>(kIncidentGap) * (0.5 + rng_.uniform()), 1, UINT64_MAX);
}

// Shared by load() and the resume job. It writes the records and sets playing_, which opens the
// normal jobs in due(); setting or shifting the clock is left to the caller.
void MediaSession::play(uint64_t t) {
    put<Event::media_channel_play>(t, {.session_id = id_});
    put<Event::media_player_is_playing>(t += hop(), {.session_id = id_});
    put<Event::media_video_stream_play>(t += hop(), {.session_id = id_});
    put<Event::media_audio_stream_play>(t += hop(), {.session_id = id_});
    put<Event::media_video_sink_play>(t += hop(), {.session_id = id_});
    put<Event::media_audio_sink_play>(t += hop(), {.session_id = id_});
    put<Event::media_player_media_state_changed>(t += hop(), {.session_id = id_, .state = kStatePlaying});
    playing_ = true;
}

// An idle period: the viewer pauses until it is over.
void MediaSession::pause(uint64_t t) {
    put<Event::media_channel_pause>(t, {.session_id = id_});
    put<Event::media_player_is_paused>(t += hop(), {.session_id = id_});
    put<Event::media_video_stream_pause>(t += hop(), {.session_id = id_});
    put<Event::media_audio_stream_pause>(t += hop(), {.session_id = id_});
    put<Event::media_video_sink_pause>(t += hop(), {.session_id = id_});
    put<Event::media_audio_sink_pause>(t += hop(), {.session_id = id_});
    put<Event::media_player_media_state_changed>(t += hop(), {.session_id = id_, .state = kStatePaused});
    playing_ = false;
    // The time of the last pause record, not of the first; the resume measures its clock shift
    // from here.
    paused_at_ = t;
}

// Forward, past anything played, so that no frame's time comes twice.
void MediaSession::seek(uint64_t now) {
    // Counted before anything else, so due() moves on to the next planned seek.
    ++next_seek_;
    ++device_.truth.seeks;
    // Takes the furthest of three positions, since audio or video may have been demuxed beyond the
    // other. From 60 s, a draw of 30,000 ms makes the target 90 s.
    const int64_t from = std::max(furthest_us_, std::max(next_video_us(), next_audio_us()));
    const int64_t to = from + static_cast<int64_t>(rng_.range(5'000, 120'000)) * 1'000;
    uint64_t t = now;
    put<Event::media_channel_seek>(t, {.session_id = id_, .time = to});
    put<Event::media_demuxer_seek>(t += hop(), {.session_id = id_, .time = to});
    put<Event::media_video_stream_seek_begin>(t += hop(), {.session_id = id_, .time = to});
    put<Event::media_audio_stream_seek_begin>(t += hop(), {.session_id = id_, .time = to});
    put<Event::media_video_stream_begin_reset>(t += hop(), {.session_id = id_});
    put<Event::media_audio_stream_begin_reset>(t += hop(), {.session_id = id_});
    put<Event::media_video_sink_seek>(t += hop(), {.session_id = id_, .time = to});
    put<Event::media_audio_sink_seek>(t += hop(), {.session_id = id_, .time = to});
    const uint64_t reset = t + latency::reset.draw(latency_);
    put<Event::media_video_stream_reset_completed>(reset, {.session_id = id_});
    put<Event::media_audio_stream_reset_completed>(reset + hop(), {.session_id = id_});
    const uint64_t reset_done = reset + 2 * hop();
    // The seek takes its own drawn time but does not end before reset_done: with the reset done
    // after 80 ms and a draw of 50 ms, it ends at 80 ms.
    uint64_t done = std::max(reset_done, now + latency::seek.draw(latency_));
    put<Event::media_video_stream_seek_end>(done, {.session_id = id_});
    put<Event::media_audio_stream_seek_end>(done += hop(), {.session_id = id_});
    // Uses the frame index as it stands without advancing frames_.
    put<Event::media_video_sink_loading_displayed>(done += hop(), frame(to, frames_));
    put<Event::media_player_buffer_changed>(done += hop(), {.session_id = id_, .percent_filled = 100});
    put<Event::media_player_position_changed>(done += hop(), {.session_id = id_, .time = to});
    put<Event::media_player_media_state_changed>(done += hop(), {.session_id = id_, .state = kStatePlaying});
    // Frames decoded for the old position would otherwise still be displayed after the jump.
    decoded_.clear();
    furthest_us_ = to;
    // The bases, the clock and the counts have to change together: a count left over from before
    // would push the next media time beyond the target.
    video_base_us_ = audio_base_us_ = clock_media_us_ = to;
    video_count_ = audio_count_ = 0;
    // Playback goes on after half the usual preroll, 100 ms past the last seek record.
    clock_at_ = done + kPreroll / 2;
    demux_free_ = std::max(demux_free_, done);
}

void MediaSession::incident(uint64_t now) {
    // Set again before the branches, so the early return below also leaves a next incident
    // planned.
    incident_next_ = now + to_ns(static_cast<double>(kIncidentGap) * (0.5 + rng_.uniform()), 1, UINT64_MAX);
    uint64_t t = now;
    if (rng_.chance(50)) {
        // Flips between 0 and 1 and keeps the new value, so successive mute changes alternate.
        const uint8_t muted = muted_ ^= 1;
        put<Event::media_channel_set_muted>(t, {.session_id = id_, .is_muted = muted});
        put<Event::media_audio_stream_set_muted>(t += hop(), {.session_id = id_, .is_muted = muted});
        put<Event::media_audio_sink_set_muted>(t += hop(), {.session_id = id_, .is_muted = muted});
        return;
    }
    // The audio sizes are derived from this one: 1,024 KiB for video gives 128 KiB for the audio
    // stream and 64 KiB for the sink.
    const auto size = static_cast<uint32_t>(rng_.range(64, 4096) * 1024);
    put<Event::media_video_stream_encoded_buffer_size_changed>(t, {.session_id = id_, .size = size});
    put<Event::media_audio_stream_encoded_buffer_size_changed>(t += hop(),
                                                               {.session_id = id_, .size = size / 8});
    put<Event::media_audio_sink_buffer_size_changed>(t += hop(), {.session_id = id_, .size = size / 16});
    put<Event::media_player_buffer_changed>(
        t += hop(), {.session_id = id_, .percent_filled = static_cast<uint8_t>(rng_.range(50, 100))});
}

// The end of the window is the end of the item: the demuxer reads its end.
void MediaSession::finish(uint64_t now) {
    finished_ = true;
    decoded_.clear();
    // Jobs write records ahead of their own time, so last_ may be later than now; starting at
    // least 1 ms after it keeps the closing records last.
    uint64_t t = std::max(now, last_ + kMs);
    // The end is stamped with the later of the two streams' next times, so it does not precede
    // data already read.
    const int64_t at_us = std::max(next_video_us(), next_audio_us());
    put<Event::media_demuxer_get_frame_begin>(t, {.session_id = id_});
    put<Event::media_demuxer_get_frame_end>(t += latency::demux.draw(latency_),
                                            {.session_id = id_,
                                             .ffmpeg_rc = -541478725,  // AVERROR_EOF
                                             .video_codec = kCodecH264,
                                             .audio_codec = kCodecAac,
                                             .config_size = 0,
                                             .data_size = 0,
                                             .timestamp = at_us,
                                             .is_end_of_stream = 1});
    put<Event::media_video_stream_input_reached_end>(t += hop(), {.session_id = id_});
    put<Event::media_audio_stream_input_reached_end>(t += hop(), {.session_id = id_});
    put<Event::media_video_sink_input_reached_end>(t += hop(), {.session_id = id_});
    put<Event::media_audio_sink_input_reached_end>(t += hop(), {.session_id = id_});
    put<Event::media_video_stream_reached_end>(t += hop(), {.session_id = id_});
    put<Event::media_audio_stream_reached_end>(t += hop(), {.session_id = id_});
    put<Event::media_audio_sink_reached_end>(t += hop(), {.session_id = id_});
    put<Event::media_player_media_state_changed>(t += hop(), {.session_id = id_, .state = kStateEnded});
}

}  // namespace castrelay::tracegen
