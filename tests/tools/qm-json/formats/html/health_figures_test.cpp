// The health figures of small castrelay traces, for each session and for
// the whole trace: counts and sums from the rates and markers, the time the
// decoder's queue held zero (until the session's last occurrence), the
// playback delay's smallest, median and largest value, the journeys' times
// end to end, which figures are out of range and which quantiles stand on
// few samples; and the --check expressions held against them.
#include "qm-json/formats/html/health_figures.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "castrelay-tracegen/trace_builder.h"
#include "castrelay_trace_fixture.h"
#include "qm-json/engine/converter.h"
#include "qm-json/formats/html/health_check.h"
#include "qm-json/formats/html/report_sink.h"
#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"

namespace qm::json::formats::html {
namespace {

using castrelay::tracegen::Event;

// Builds small traces in memory, runs them through the real reader, converter and report sink, and
// compares the health figures computed from the resulting report. A test emits its events first,
// then calls gather() once and passes the report to health_of(), which yields one scope for the
// whole trace and one for each listed session. The --check tests need no trace: they parse
// expressions and hold them against a scope filled by hand. The session ids below differ so that
// each scope's share of a figure can be told apart.
constexpr uint32_t kMirror = 5;
constexpr uint32_t kMedia = 7;
constexpr uint32_t kLate = 9;  // past the plotted sessions
// Event times are in nanoseconds while the figures are in microseconds: 5 * kMs in an event
// appears as 5000 in a figure.
constexpr uint64_t kMs = 1'000'000;

class HealthFiguresTest : public CastrelayTraceFixture {
  protected:
    // Reads whatever has been written to the fixture's writer so far, so events emitted after this
    // call are not in the report. The same rules go to the converter and to the sink.
    TraceReport gather() {
        engine::ConvertOptions options;
        options.quiet = true;
        options.timeline = rules_;
        trace::MemoryInput input(writer_.bytes().data(), writer_.bytes().size());
        trace::TraceReader reader(input, "t.qmtb");
        ReportLimits limits;
        // Two numbered sessions fit, kMirror and kMedia; kLate comes third and is left out of the
        // list. The device does not use up a place, which is why three scopes are listed.
        limits.plotted_sessions = 2;
        ReportSink sink(rules_, "t.qmtb", limits);
        engine::convert(*plugins_, reader, "t.qmtb", sink, options);
        return sink.take("");
    }

    // Every figure of a scope, one "name value" a line, then what is out
    // of range and what stands on few samples.
    static std::string text_of(const HealthScope& scope) {
        // Goes through scope_json so that the test sees the figures as JSON, with their rounding
        // and with null for a missing value.
        const Json j = scope_json(scope);
        std::string out;
        for (const auto& [name, value] : j["figures"].items()) out += name + " " + value.dump() + "\n";
        for (const Json& o : j["out_of_range"]) {
            out += "out of range: " + o["figure"].get<std::string>() + ": " + o["reason"].get<std::string>() +
                   "\n";
        }
        for (const auto& [name, n] : j["few_samples"].items())
            out += "few samples: " + name + " " + n.dump() + "\n";
        return out;
    }

    // One frame's journey: received at t, then shown or dropped took nanoseconds later. The
    // session and pts are the same in both events and join them, so each call in a session needs a
    // pts of its own.
    void frame(uint64_t t, int64_t pts, uint64_t took, bool dropped) {
        b_.emit<Event::video_packet_received>(t, {.packet = {.session_id = kMirror, .timestamp_us = pts}});
        castrelay::tracegen::VideoFrame f;
        f.session_id = kMirror;
        f.timestamp = pts;
        if (dropped) {
            // A dropped frame ends its journey too: it counts in video.e2e_count, which is 5 below
            // for four frames shown and one dropped.
            b_.emit<Event::video_stream_frame_dropped>(t + took, f);
        } else {
            b_.emit<Event::video_stream_frame_displayed>(t + took, f);
        }
    }
};

TEST_F(HealthFiguresTest, EachSessionAndTheWholeTrace) {
    b_.emit<Event::network_session_created>(0, {.type = 1, .session_id = kMirror, .device_id = 1});
    // The decoder's queue: empty from 2 to 5 ms (over two events that sample
    // one track) and from 8 ms to the session's end at 10 ms.
    b_.emit<Event::video_decoder_update_begin>(1 * kMs, {.session_id = kMirror, .queue_size = 2});
    // Events are emitted by subject, not by time: after the sample at 8 ms come delays at 4 ms.
    // The expected figures follow the times, not the order of these calls.
    b_.emit<Event::video_decoder_update_end>(2 * kMs, {.session_id = kMirror, .queue_size = 0});
    // A second zero from the other event continues the empty stretch instead of starting a new
    // one: 2 to 5 ms counts as 3 ms.
    b_.emit<Event::video_decoder_update_begin>(3 * kMs, {.session_id = kMirror, .queue_size = 0});
    b_.emit<Event::video_decoder_update_end>(5 * kMs, {.session_id = kMirror, .queue_size = 3});
    // No later sample closes this stretch, so it runs to the session's end at 10 ms and adds 2 ms,
    // 5 ms in all. The first sample was at 1 ms, so the share is 5 of 9 ms, 55.556 %.
    b_.emit<Event::video_decoder_update_begin>(8 * kMs, {.session_id = kMirror, .queue_size = 0});
    // One value below zero and one above 250 ms put the smallest and the largest delay out of
    // range.
    for (const int64_t delay : {-500, 120'000, 120'000, 300'000}) {
        b_.emit<Event::headroom_watcher_delay_changed>(4 * kMs,
                                                       {.session_id = kMirror, .playback_delay_us = delay});
    }
    // Four frames shown, one dropped: 1, 2, 3, 4 and 10 ms on their way.
    frame(4 * kMs, 1, 1 * kMs, false);
    frame(5 * kMs, 2, 2 * kMs, false);
    frame(6 * kMs, 3, 3 * kMs, true);
    // This frame takes 0.4 ms. Sorted, the five times are 0.4, 1, 2, 2 and 3 ms, so the median is
    // 2 ms and p99 is 3 ms, given as the bin middles 2015 and 2982.
    frame(6 * kMs, 4, 4 * kMs / 10, false);
    frame(7 * kMs, 5, 2 * kMs, false);
    b_.emit<Event::network_session_destroyed>(10 * kMs, {.session_id = kMirror});

    for (uint64_t t : {1, 2, 3}) {
        b_.emit<Event::media_audio_queue_push_packet>(
            t * kMs,
            {.packet = {.session_id = kMedia, .id = static_cast<int64_t>(t)}, .playback_delay_us = 90'000});
    }
    // Counted as the one error of kMedia, and so of the trace.
    b_.emit<Event::media_demuxer_interrupt>(3 * kMs, {.session_id = kMedia});
    // These events carry no session id, so they fall to the device's scope. With the three packets
    // of kMedia they make the 5 packets played.
    b_.emit<Event::audio_sink_write_data>(4 * kMs, {});
    b_.emit<Event::audio_sink_write_data>(5 * kMs, {});
    // Counts as silence and not as a packet played, but its delay of 1 us is a sample: the trace
    // has eight, -500, 1, three of 90000, two of 120000 and 300000, and the fourth, 90000, is the
    // median.
    b_.emit<Event::media_audio_queue_push_silence>(6 * kMs, {.session_id = kLate, .playback_delay_us = 1});
    const TraceReport r = gather();
    const Health h = health_of(r);

    // The full text is compared, so a new figure, another order or a changed reason must be
    // entered here. Counts without events read 0, whereas quantiles without samples read null.
    EXPECT_EQ(text_of(h.trace),
              "video.frames_displayed 4\n"
              "video.frames_dropped 1\n"
              "video.frames_dropped_pct 20\n"
              "video.decoder_queue_empty_us 5000\n"
              "video.decoder_queue_empty_pct 55.556\n"
              "video.e2e_count 5\n"
              // 2 and 3 ms as the middles of their bins
              "video.e2e_p50_us 2015\n"
              "video.e2e_p99_us 2982\n"
              "audio.packets_played 5\n"
              "audio.silence_pushed 1\n"
              "audio.samples_dropped 0\n"
              "audio.e2e_count 0\n"
              "audio.e2e_p50_us null\n"
              "audio.e2e_p99_us null\n"
              "audio.playback_delay_min_us -500\n"
              "audio.playback_delay_median_us 90000\n"
              "audio.playback_delay_max_us 300000\n"
              "errors 1\n"
              "flushes 0\n"
              "seeks 0\n"
              "out of range: video.frames_dropped_pct: more than 1 % of the frames were dropped\n"
              "out of range: audio.silence_pushed: silence was played in place of audio\n"
              "out of range: audio.playback_delay_min_us: the playback delay went below zero\n"
              "out of range: audio.playback_delay_max_us: the playback delay went above 250 ms\n"
              "out of range: errors: the pipeline reported errors\n"
              "few samples: video.e2e_p50_us 5\n"
              "few samples: video.e2e_p99_us 5\n"
              "few samples: audio.playback_delay_median_us 8\n");

    // The plotted sessions, the device among them; the late session counts
    // in the trace's figures only.
    ASSERT_EQ(h.sessions.size(), 3u);
    // This is kLate, whose silence still counts in the trace's scope above.
    EXPECT_EQ(h.sessions_not_listed, 1u);
    // An empty id asks for the device. The lambda returns a reference, so after recording the
    // failure it hands back the trace's scope to let the remaining checks run.
    const auto session = [&](std::optional<uint64_t> id) -> const HealthScope& {
        for (const HealthScope& s : h.sessions) {
            if (s.session == id) return s;
        }
        ADD_FAILURE() << "no scope for that session";
        return h.trace;
    };
    // The name must be a defined figure, because the result of find_figure is dereferenced at once
    // and used as the index.
    const auto figure = [&](const HealthScope& s, const char* name) {
        return s.figures[*find_figure(name)].value;
    };
    EXPECT_EQ(figure(session(kMirror), "audio.playback_delay_median_us"), 120'000) << "the second of four";
    EXPECT_EQ(figure(session(kMirror), "video.decoder_queue_empty_us"), 5000);
    EXPECT_EQ(figure(session(kMedia), "audio.playback_delay_max_us"), 90'000);
    EXPECT_EQ(figure(session(kMedia), "audio.packets_played"), 3);
    EXPECT_EQ(figure(session(kMedia), "errors"), 1);
    // Null keeps "not measured" apart from a measured 0: kMedia has no queue samples.
    EXPECT_TRUE(figure(session(kMedia), "video.decoder_queue_empty_us").is_null()) << "never sampled";
    EXPECT_EQ(figure(session(std::nullopt), "audio.packets_played"), 2);
    EXPECT_TRUE(figure(session(std::nullopt), "video.frames_dropped_pct").is_null()) << "no frame at all";
}

TEST_F(HealthFiguresTest, ATraceWithNothingHasZeroCountsAndNoQuantiles) {
    // No event has been emitted, so nothing is listed and missing values are not reported as out
    // of range.
    const TraceReport r = gather();
    const Health h = health_of(r);
    EXPECT_TRUE(h.sessions.empty());
    const Json j = scope_json(h.trace);
    EXPECT_EQ(j["figures"]["video.frames_displayed"], 0);
    EXPECT_EQ(j["figures"]["errors"], 0);
    EXPECT_TRUE(j["figures"]["video.e2e_p99_us"].is_null());
    EXPECT_TRUE(j["figures"]["audio.playback_delay_min_us"].is_null());
    EXPECT_TRUE(j["out_of_range"].empty());
}

// parse_check returns either a Check or the message that refuses the text. Spaces around the parts
// are optional, and limits may be negative or have an exponent, so -1.5e3 is read as -1500. A
// limit too large for a double, such as 1e99999, is refused rather than taken as infinity.
TEST(HealthCheck, ExpressionsAreReadOrRefusedWithTheReason) {
    const struct {
        const char* text;
        const char* refused;  // a part of the message, or null when read
    } cases[] = {
        {"video.frames_dropped <= 5", nullptr},
        {"video.e2e_p99_us<80000", nullptr},
        {" errors == 0 ", nullptr},
        {"audio.playback_delay_min_us >= -1.5e3", nullptr},
        {"seeks != 3", nullptr},
        {"frames_dropped <= 5",
         "no health figure is named 'frames_dropped'; the figures are: video.frames_displayed,"},
        {"errors = 0", "'=' is no comparison"},
        {"errors", "expected FIGURE OP NUMBER"},
        {"errors < five", "'five' is not a number"},
        {"errors <", "'' is not a number"},
        {"errors < 1e99999", "is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_check(c.text);
        if (c.refused == nullptr) {
            // gtest evaluates the streamed message only on failure, when the variant does hold the
            // string; otherwise std::get would throw.
            EXPECT_TRUE(std::holds_alternative<Check>(parsed)) << std::get<std::string>(parsed);
        } else {
            // Must be an ASSERT, since the std::get below throws if a Check was parsed.
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_NE(std::get<std::string>(parsed).find(c.refused), std::string::npos)
                << std::get<std::string>(parsed);
        }
    }
}

TEST(HealthCheck, AFailedCheckNamesItsFigureAndValue) {
    HealthScope scope;
    // Figures are found by their position among the definitions, so the list needs its full size
    // before one is set. Those not set stay without a value, as errors does.
    scope.figures.resize(figure_defs().size());
    scope.figures[*find_figure("video.frames_dropped")].value = uint64_t{12};
    scope.figures[*find_figure("video.e2e_p99_us")].value = 79'999;
    scope.figures[*find_figure("video.frames_dropped_pct")].value = 0.5;
    // The limits sit at the values themselves: 12 passes <= 12 but not > 12, and 0.5 is not < 0.5.
    // A figure without a value fails its check instead of counting as 0.
    const struct {
        const char* check;
        const char* failure;  // or empty when it holds
    } cases[] = {
        {"video.frames_dropped <= 5", "check failed: video.frames_dropped <= 5: video.frames_dropped is 12"},
        {"video.frames_dropped <= 12", ""},
        {"video.frames_dropped > 12", "check failed: video.frames_dropped > 12: video.frames_dropped is 12"},
        {"video.e2e_p99_us < 80000", ""},
        {"video.frames_dropped_pct < 0.5",
         "check failed: video.frames_dropped_pct < 0.5: video.frames_dropped_pct is 0.5"},
        {"errors == 0", "check failed: errors == 0: errors has no value in this trace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        // Each expression here must parse, or std::get throws. No failure comes back as an empty
        // optional, which value_or turns into the empty text of the table.
        const auto failure = check_failure(std::get<Check>(parse_check(c.check)), scope);
        EXPECT_EQ(failure.value_or(""), c.failure);
    }
}

}  // namespace
}  // namespace qm::json::formats::html
