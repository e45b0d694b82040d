// The mirrored audio: packets over the network, put back in order by the
// reorder buffer (which waits a little for a missing one, then gives up on
// it), decoded and queued; the sink plays one packet per slot, a playback
// delay after it was sent, or silence when the packet is not there, and
// the headroom watcher then grows the delay, shrinking it again after two
// calm seconds.
#include <algorithm>

#include "castrelay-tracegen/mirror_session.h"

namespace castrelay::tracegen {

namespace {
// The headroom watcher moves the delay between these bounds in steps of 20 ms, so 19 steps lead
// from one to the other. The session starts from a kBaseDelay of its own in mirror_session.cpp;
// the two have to be changed together.
constexpr uint64_t kBaseDelay = 120 * kMs, kMaxDelay = 500 * kMs;
constexpr uint64_t kReorderWait = 30 * kMs;
}  // namespace

// Both timestamps follow from the id alone, so a packet carries the same ones at each stage. With
// 10 ms packets of 480 samples, id 100 gives 48,000 and 1,000,000 us.
AudioPacket MirrorSession::audio_packet(const AudioInFlight& p) const {
    return {.session_id = id_,
            .id = p.id,
            .rtp_timestamp = p.id * samples_,
            .playback_timestamp_us = p.id * static_cast<int64_t>(audio_period_ / kUs),
            .data_size = p.size};
}

void MirrorSession::send_audio(uint64_t now) {
    audio_next_ = now + audio_period_;
    // Nothing is sent in an idle period: no id is used up, and the next send moves to the end of
    // the period.
    if (const Window* idle = device_.idles.at(now - device_.origin)) {
        audio_next_ = device_.origin + idle->end;
    } else {
        const int64_t id = next_id_++;
        // The range is in bytes per 10 ms, so a 20 ms packet has 360 to 840 bytes.
        const auto size = static_cast<uint32_t>(rng_.range(180, 420) * audio_period_ / (10 * kMs));
        const bool reordered = network_.bernoulli(device_.knobs.reorder);
        // Longer than one period, so that a later packet can overtake this one: 12 to 25 ms for 10
        // ms packets. It is drawn even when the packet is not reordered, so the choice does not
        // change how many draws are made here.
        const double overtaken = static_cast<double>(audio_period_) * (1.2 + 1.3 * network_.uniform());
        const uint64_t arrival =
            device_.arrival(network_, now, reordered ? to_ns(overtaken, 0, UINT64_MAX) : 0);
        Truth& truth = device_.truth;
        ++truth.audio_packets_sent;
        if (arrival == kNever) {
            ++truth.audio_packets_lost;
        } else {
            truth.audio_packets_reordered += reordered ? 1 : 0;
            audio_air_.push({arrival, id, now, size});
        }
        // A lost packet gets a slot as well: the sink still reaches its time and has to fill it
        // with silence. Ids grow with each push, so slots_ is ordered by id, which pass_audio_on()
        // depends on.
        slots_.push_back({id, now, arrival == kNever});
    }
    if (audio_next_ >= stop_) audio_next_ = kNever;
}

void MirrorSession::audio_arrives(uint64_t now) {
    const AudioInFlight p = audio_air_.top();
    audio_air_.pop();
    const AudioPacket packet = audio_packet(p);
    put<Event::audio_packet_received>(
        now, {.packet = packet, .castrelay_system_time_us = static_cast<int64_t>(now / kUs)});
    const uint64_t t = now + hop();
    put<Event::audio_reorder_buffer_packet_received>(t, packet);
    // Below expected_ means the wait for this packet ran out or a flush skipped it; holding it now
    // would leave an entry that release_audio() could not get past.
    if (p.id < expected_) {
        ++device_.truth.audio_packets_late;  // given up on already
        return;
    }
    held_.emplace(p.id, p);
    release_audio(t);
}

// Hands on every packet that is next in order; a gap starts the wait.
void MirrorSession::release_audio(uint64_t t) {
    bool released = false;
    while (!held_.empty() && held_.begin()->first == expected_) {
        pass_audio_on(held_.begin()->second, t);
        held_.erase(held_.begin());
        ++expected_;
        released = true;
    }
    // A wait under way is not extended by further arrivals. With 5 expected, 6 arriving at t sets
    // the deadline to t + 30 ms, and 7 arriving at t + 10 ms leaves it there. If some packets were
    // released and others remain, the gap is a new one and gets a full wait.
    if (held_.empty()) {
        gap_deadline_ = kNever;
    } else if (released || gap_deadline_ == kNever) {
        gap_deadline_ = t + kReorderWait;
    }
}

void MirrorSession::pass_audio_on(const AudioInFlight& p, uint64_t t) {
    const AudioPacket packet = audio_packet(p);
    put<Event::audio_reorder_buffer_packet_sent>(t, packet);
    // The decoder takes one packet at a time, so packets released together line up behind
    // audio_decoder_free_.
    const uint64_t received = std::max(t + hop(), audio_decoder_free_);
    put<Event::audio_decoder_packet_received>(received, packet);
    const uint64_t decoded_at = received + latency::audio_decode.draw(latency_);
    audio_decoder_free_ = decoded_at;
    AudioPacket decoded = packet;
    // From here on the size is that of decoded stereo sound with two bytes per sample: 480 samples
    // make 1,920 bytes.
    decoded.data_size = samples_ * 2 * 2;
    put<Event::audio_decoder_packet_sent>(decoded_at, decoded);
    const uint64_t queued_at = decoded_at + hop();
    put<Event::audio_queue_packet_received>(queued_at, decoded);
    // Slots leave from the front in order of id, so a front id above this one, or no slot at all,
    // means the slot has been played or flushed.
    if (slots_.empty() || p.id < slots_.front().id) {
        // Its slot has passed: the sink drops it.
        put<Event::audio_sink_dropped_samples>(queued_at + hop(), {.dropped_samples_per_channel = samples_});
        ++device_.truth.audio_packets_late;
    } else {
        // Stores when the packet gets into the queue, which can be later than the present step;
        // play_slot() compares it with its own time.
        queued_[p.id] = queued_at;
    }
}

// The floor of half a period matters when the delay shrinks. With 10 ms packets, a slot played at
// T under 200 ms of delay and a cut to 180 ms would make the next slot due at T - 10 ms; it plays
// at T + 5 ms instead. slots_ must not be empty.
uint64_t MirrorSession::slot_time() const {
    return std::max(slots_.front().sent + delay_ns_, last_slot_ + audio_period_ / 2);
}

void MirrorSession::play_slot(uint64_t now) {
    const Slot slot = slots_.front();
    slots_.pop_front();
    last_slot_ = now;
    ++slot_count_;
    const auto queued = queued_.find(slot.id);
    // Being in queued_ is not enough, as the decoder may deliver the packet after now. Such a
    // packet is dropped once it gets there, and its entry goes either way because the slot is used
    // up.
    const bool ready = queued != queued_.end() && queued->second <= now;
    if (queued != queued_.end()) {
        if (!ready) {
            put<Event::audio_sink_dropped_samples>(queued->second + hop(),
                                                   {.dropped_samples_per_channel = samples_});
            ++device_.truth.audio_packets_late;
        }
        queued_.erase(queued);
    }
    // The reported delay is 4096 less this value, so the two add up to 4096 in each record of the
    // slot.
    const auto avail = static_cast<int32_t>(rng_.range(512, 2048));
    const uint32_t bytes = samples_ * 2 * 2;
    if (ready) {
        put<Event::audio_queue_read>(now, {.sink_sample_capacity = 4096,
                                           .sink_delay_us = static_cast<int64_t>(delay_ns_ / kUs) -
                                                            static_cast<int64_t>(rng_.range(0, 20'000)),
                                           .want_read_bytes = bytes,
                                           .actual_read_bytes = bytes});
        put<Event::audio_sink_write_data>(now + hop(), {.alsa_avail = avail,
                                                        .alsa_delay = 4096 - avail,
                                                        .samples_per_channel = samples_,
                                                        .written_samples_per_channel = samples_});
    } else {
        put<Event::audio_sink_write_silence>(now, {.alsa_avail = avail,
                                                   .alsa_delay = 4096 - avail,
                                                   .samples_per_channel = samples_,
                                                   .written_samples_per_channel = samples_});
        ++device_.truth.underruns;
        // A longer delay helps a packet that is merely late, not one that was lost, so losses
        // count as underruns but leave the delay alone.
        if (!slot.lost) grow_delay(now);
    }
    // slot_count_ includes silent slots, so the frame total below covers silence as well.
    if (slot_count_ % 8 == 0) {
        put<Event::audio_sink_info>(now + hop(),
                                    {.alsa_avail = avail,
                                     .alsa_delay = 4096 - avail,
                                     .alsa_time_ns = static_cast<int64_t>(now),
                                     .alsa_trigger_time = static_cast<int64_t>(begin_),
                                     .total_written_frames = slot_count_ * samples_,
                                     .drift_correction_frames = static_cast<int32_t>(rng_.range(0, 6)) - 3,
                                     .playback_delay_us = static_cast<uint32_t>(delay_ns_ / kUs)});
    }
    if (slot_count_ % 250 == 0) {
        put<Event::audio_sink_clock_drift_update>(
            now + hop(), {.alsa_clock_lead_ns = static_cast<int64_t>(rng_.range(0, 400'000)) - 200'000,
                          .old_alsa_clock_correction_ns = -12'000,
                          .old_correction_frames = -1,
                          .extra_correction_frames = 1});
    }
    // Comes after a possible grow_delay(), which sets last_underrun_ to now and so rules out a cut
    // in the same slot.
    shrink_delay(now);
}

void MirrorSession::grow_delay(uint64_t now) {
    // Noted before the early return, so that an underrun at the upper bound, or soon after a
    // change, still restarts the calm period.
    last_underrun_ = now;
    // A run of silent slots raises the delay at most once per 200 ms, which gives the last raise
    // time to work.
    if (delay_ns_ >= kMaxDelay || now - last_delay_change_ < 200 * kMs) return;
    delay_ns_ = std::min(delay_ns_ + 20 * kMs, kMaxDelay);
    last_delay_change_ = now;
    const auto us = static_cast<int64_t>(delay_ns_ / kUs);
    put<Event::headroom_watcher_delay_changed>(now + hop(), {.session_id = id_, .playback_delay_us = us});
    device_.truth.max_playback_delay_us = std::max(device_.truth.max_playback_delay_us, us);
}

void MirrorSession::shrink_delay(uint64_t now) {
    // Two waits apply: 2 s since the last underrun that called grow_delay(), and 500 ms since any
    // change. From 200 ms the four steps back to 120 ms thus take at least 1.5 s from the first to
    // the last.
    if (delay_ns_ <= kBaseDelay || now - last_underrun_ < 2 * kSecond ||
        now - last_delay_change_ < 500 * kMs) {
        return;
    }
    delay_ns_ = std::max(delay_ns_ - 20 * kMs, kBaseDelay);
    last_delay_change_ = now;
    put<Event::headroom_watcher_delay_changed>(
        now + hop(), {.session_id = id_, .playback_delay_us = static_cast<int64_t>(delay_ns_ / kUs)});
}

}  // namespace castrelay::tracegen
