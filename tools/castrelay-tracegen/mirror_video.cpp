// The mirrored video: a frame every period, over the network to the
// decoder, which takes one packet per update (now and then an update
// stalls) and hands the frame on to be displayed. A frame that would be
// shown too late, or that a newer one waits behind, is dropped: after a
// stall the backlog goes in a burst.
#include <algorithm>

#include "castrelay-tracegen/mirror_session.h"

namespace castrelay::tracegen {

namespace {
// finish_update() compares strictly: a frame due on the display exactly 50 ms after it was sent is
// still shown.
constexpr uint64_t kDisplayBudget = 50 * kMs;  // from sending to display
}  // namespace

VideoPacket MirrorSession::video_packet(const VideoInFlight& p) const {
    return {.session_id = id_,
            .codec_type = kCodecH264,
            .data_size = p.size,
            .timestamp_us = p.timestamp_us,
            .rotation_deg = 0.0f};
}

// The address, like the cursor, is derived from the frame number, so a frame gets the same one
// whenever it is named. Eight take turns: frame 9 reuses that of frame 1. They lie 8,294,400 bytes
// apart, more than the 3,133,440 of data_size, so neighbouring buffers do not overlap.
VideoFrame MirrorSession::video_frame(const VideoInFlight& p) const {
    return {.session_id = id_,
            .physical_address = 0x3F000000ull + (p.frame % 8) * 0x7E9000ull,
            .data_size = 1920 * 1088 * 3 / 2,
            .timestamp = p.timestamp_us,
            .geometry = {.padded_width = 1920,
                         .padded_height = 1088,
                         .image_width = 1920,
                         .image_height = 1080,
                         .crop_left = 0,
                         .crop_top = 0},
            .cursor_x = static_cast<float>(p.frame % 1920) + 0.25f,
            .cursor_y = static_cast<float>((p.frame * 3) % 1080) + 0.5f,
            .cursor_enabled = 1};
}

void MirrorSession::send_video(uint64_t now) {
    video_next_ = now + video_period_;
    if (const Window* idle = device_.idles.at(now - device_.origin)) {
        video_next_ = device_.origin + idle->end;
    } else {
        ++frame_;
        // Frames in two seconds; the floor of 1 keeps the modulo below from dividing by zero when
        // the period is longer than that. With 60, frames 1, 61 and 121 get the larger size range.
        const uint64_t key_every = std::max<uint64_t>(1, 2 * kSecond / video_period_);
        const auto size =
            static_cast<uint32_t>(rng_.range(2'000, frame_ % key_every == 1 ? 180'000 : 30'000));
        const int64_t ts = content_us_ + static_cast<int64_t>((now - begin_) / kUs);
        const uint64_t arrival = device_.arrival(network_, now, 0);
        ++device_.truth.video_frames_sent;
        if (arrival == kNever) {
            ++device_.truth.video_frames_lost;
        } else {
            video_air_.push({arrival, ts, now, size, frame_});
        }
    }
    if (video_next_ >= stop_) video_next_ = kNever;
}

void MirrorSession::video_arrives(uint64_t now) {
    VideoInFlight p = video_air_.top();
    video_air_.pop();
    const VideoPacket packet = video_packet(p);
    put<Event::video_packet_received>(
        now, {.packet = packet, .castrelay_system_time_us = static_cast<int64_t>(now / kUs)});
    // From here on arrival means the time at the decoder. The maximum keeps decoder_in_ in time
    // order: after a packet placed at 130, one arriving at 110 with a hop of 5 is put at 130, not
    // 115.
    p.arrival = last_decoder_in_ = std::max(now + hop(), last_decoder_in_);
    put<Event::video_decoder_packet_received>(p.arrival, packet);
    decoder_in_.push_back(p);
}

// One job both ends and starts updates: while busy_ is set it closes the running one, otherwise it
// takes the front of decoder_in_, which must not be empty.
void MirrorSession::decoder_step(uint64_t now) {
    if (busy_) return finish_update(now);
    const VideoInFlight p = decoder_in_.front();
    decoder_in_.pop_front();
    if (p.timestamp_us < drop_before_us_) {
        // Sent before the last flush.
        put<Event::video_decoder_drop>(
            now, {.session_id = id_, .pack_timestamp = p.timestamp_us, .seek_timestamp = drop_before_us_});
        // busy_ stays false, so a stale packet takes no decoder time and draws nothing from the
        // random streams.
        return;
    }
    // decoder_in_ may hold packets whose hop ends after now; they do not count yet. The + 1 below
    // is the packet just taken out.
    const auto waiting = static_cast<uint32_t>(std::count_if(
        decoder_in_.begin(), decoder_in_.end(), [now](const VideoInFlight& q) { return q.arrival <= now; }));
    put<Event::video_decoder_update_begin>(
        now, {.session_id = id_, .decoder_state = 2, .queue_size = waiting + 1, .can_decode = 1});
    // Every draw every time, so that the stall stream stays in step; one
    // per statement, as the order of a call's arguments is the compiler's.
    const bool stall = stalls_.bernoulli(device_.knobs.stall_probability);
    const auto length = static_cast<double>(device_.knobs.stall_length_ns);
    const double drawn = draw_lognormal(stalls_, length, 0.35);
    const double stalled = within(drawn, length / 2, length * 3, stalls_.uniform());
    const uint64_t took = stall ? to_ns(stalled, 1, UINT64_MAX) : latency::video_decode.draw(latency_);
    Truth& truth = device_.truth;
    truth.decoder_stalls += stall ? 1 : 0;
    truth.longest_update_ns = std::max(truth.longest_update_ns, took);
    // The outcome is left to finish_update(), so that packets arriving meanwhile are in
    // decoder_in_ by then and count against this frame.
    busy_ = true;
    update_end_ = now + took;
    decoding_ = p;
}

void MirrorSession::finish_update(uint64_t now) {
    busy_ = false;
    const auto waiting = static_cast<uint32_t>(std::count_if(
        decoder_in_.begin(), decoder_in_.end(), [now](const VideoInFlight& q) { return q.arrival <= now; }));
    put<Event::video_decoder_update_end>(
        now,
        {.session_id = id_, .decoder_state = 2, .queue_size = waiting, .had_output = 1, .can_decode = 1});
    const VideoFrame f = video_frame(decoding_);
    put<Event::video_decoder_frame_produced>(now, f);
    const uint64_t received = now + hop();
    put<Event::video_stream_frame_received>(received, f);
    const uint64_t shown = received + latency::compose.draw(latency_);
    // After a stall each frame with a packet waiting behind it goes, and the last one must still
    // meet the budget. The timestamp test is for packets the network reordered: it keeps an older
    // picture from replacing a newer one.
    if (waiting > 0 || shown > decoding_.sent + kDisplayBudget || decoding_.timestamp_us < newest_shown_us_) {
        const uint64_t dropped = received + hop();
        put<Event::video_stream_frame_dropped>(dropped, f);
        // Both ways out return the buffer, so each produced frame has one matching return.
        put<Event::video_decoder_frame_returned>(dropped + hop(),
                                                 {.session_id = id_, .physical_address = f.physical_address});
        ++device_.truth.frames_dropped;
        return;
    }
    // Set only for displayed frames; a dropped one must not raise the bar for those after it.
    newest_shown_us_ = decoding_.timestamp_us;
    put<Event::video_stream_frame_displayed>(shown, f);
    if (decoding_.frame % 5 == 0) {
        put<Event::video_stream_cursor_frame_displayed>(
            shown + hop(),
            {.session_id = id_, .cursor_x = f.cursor_x, .cursor_y = f.cursor_y, .cursor_enabled = 1});
    }
    const uint64_t consumed = shown + video_period_;
    put<Event::video_stream_displayed_frame_consumed>(
        consumed, {.session_id = id_, .physical_address = f.physical_address});
    put<Event::video_decoder_frame_returned>(consumed + hop(),
                                             {.session_id = id_, .physical_address = f.physical_address});
}

}  // namespace castrelay::tracegen
