// The Chrome export as a timeline: small castrelay traces converted with the
// castrelay timeline description, the output compared whole or, for the
// journeys, followed through its flow ids.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "castrelay-tracegen/trace_builder.h"
#include "castrelay_trace_fixture.h"
#include "qm-json/engine/converter.h"
#include "qm-json/formats/text_conversion.h"
#include "qm-json/records/timeline_rules.h"
#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"

namespace qm::json::formats::chrome {
namespace {

using castrelay::tracegen::Event;

// Converts small traces, emitted event by event into the fixture's writer, to Chrome JSON in
// memory, and checks the text itself or the parsed document. Times go in as nanoseconds and come
// out as microseconds with three decimals, counted from 1000 ns before the first occurrence
// written, which therefore lands at 1.000. Begin and end events become one slice, written when it
// closes, so the order of lines is that of the ends. Whole-output tests use convert_trace();
// events_only() drops the metadata where only the events matter.
class ChromeTimelineTest : public CastrelayTraceFixture {
  protected:
    std::string convert_trace(bool with_rules = true) {
        engine::ConvertOptions options;
        options.quiet = true;
        options.timeline = with_rules ? rules_ : nullptr;
        // Reads the writer's bytes from their start on each call, so a test can convert the same
        // trace twice and look at different parts of the result.
        trace::MemoryInput input(writer_.bytes().data(), writer_.bytes().size());
        trace::TraceReader reader(input, "t.qmtb");
        std::string text;
        output::TextBuffer out = output::TextBuffer::to_string(&text);
        formats::convert_text(*plugins_, reader, "t.qmtb", out, "chrome", options);
        // The text is complete only after the flush; returning before it could lose the end still
        // held in the buffer.
        out.flush();
        return text;
    }

    // The events of the output without the metadata, one per line.
    std::string events_only() {
        std::string all = convert_trace(), kept;
        // Skips the first line, which opens the traceEvents array and holds no event.
        size_t at = all.find('\n') + 1;
        // Works line by line and relies on the output ending in a newline: without one, the last
        // find() gives npos, at wraps round to 0 and the loop starts again.
        while (at < all.size()) {
            const size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end - at);
            // Asking for a leading brace also drops the closing line, which starts with a bracket
            // and carries the time unit and otherData.
            if (line.find("\"ph\": \"M\"") == std::string::npos && line.front() == '{') {
                // The last event of the array has no comma after it. Taking the comma off the
                // others makes the expected text independent of an event's position.
                kept += line.back() == ',' ? line.substr(0, line.size() - 1) : line;
                kept += '\n';
            }
            at = end + 1;
        }
        return kept;
    }
};

// The expected texts spell this value out, as "session_id": 5 and "session 5", so a change here
// means changing them too. The pid is another number: session 5 is shown as process 2.
constexpr uint32_t kSession = 5;

// The origin is 1'000'000 - 1000 = 999'000 ns, so the reset begun at 1'002'500 is at 3.500 and
// lasts 1.500. It ends inside the seek and so is written first, though the seek began earlier. The
// thread id joins process and stage: process 2 and sort index 16 give 2016.
TEST_F(ChromeTimelineTest, PairsNestAsSlicesOnTheirSessionAndStage) {
    b_.emit<Event::media_video_stream_seek_begin>(1'000'000, {.session_id = kSession, .time = 30});
    b_.emit<Event::media_video_stream_begin_reset>(1'002'500, {.session_id = kSession});
    b_.emit<Event::media_video_stream_reset_completed>(1'004'000, {.session_id = kSession});
    b_.emit<Event::media_video_stream_seek_end>(1'010'123, {.session_id = kSession});
    EXPECT_EQ(
        convert_trace(),
        "{\"traceEvents\": [\n"
        "{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": 2, \"args\": {\"name\": \"session 5\"}},\n"
        "{\"name\": \"process_sort_index\", \"ph\": \"M\", \"pid\": 2, \"args\": {\"sort_index\": 2}},\n"
        "{\"name\": \"thread_name\", \"ph\": \"M\", \"pid\": 2, \"tid\": 2016, \"args\": {\"name\": "
        "\"media_video_stream\"}},\n"
        "{\"name\": \"thread_sort_index\", \"ph\": \"M\", \"pid\": 2, \"tid\": 2016, \"args\": "
        "{\"sort_index\": 16}},\n"
        "{\"name\": \"reset\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, \"tid\": 2016, \"ts\": "
        "3.500, \"dur\": 1.500, \"args\": {\"begin\": {\"session_id\": 5}, \"end\": {\"session_id\": 5}}},\n"
        "{\"name\": \"seek\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, \"tid\": 2016, \"ts\": "
        "1.000, \"dur\": 10.123, \"args\": {\"begin\": {\"session_id\": 5, \"time\": 30}, \"end\": "
        "{\"session_id\": 5}}}\n"
        "], \"displayTimeUnit\": \"ns\", \"otherData\": {\"trace_start_ns\": \"1000000\", \"ts_origin_ns\": "
        "\"999000\"}}\n");
}

TEST_F(ChromeTimelineTest, UnpairedEventsStayVisible) {
    // An end without a begin; a begin begun again; a crossing pair; and a
    // begin that the trace never ends.
    b_.emit<Event::media_demuxer_get_frame_end>(1000, {.session_id = kSession, .timestamp = 7});
    b_.emit<Event::media_demuxer_get_frame_begin>(2000, {.session_id = kSession});
    // The second begin closes the first as "get_frame (open)", from 2.000 to 3.000, and opens a
    // new slice. The end at 4000 goes with that one; its timestamp of 8, against 7 in the stray
    // end, shows which end was paired.
    b_.emit<Event::media_demuxer_get_frame_begin>(3000, {.session_id = kSession});
    b_.emit<Event::media_demuxer_get_frame_end>(4000, {.session_id = kSession, .timestamp = 8});
    b_.emit<Event::media_audio_stream_seek_begin>(5000, {.session_id = kSession, .time = 1});
    b_.emit<Event::media_audio_stream_begin_reset>(6000, {.session_id = kSession});
    // The seek ends while the reset begun inside it is still open. Slices on one thread must nest,
    // so the reset is cut off at 7.000 and written before the seek. Its own end at 8000 then finds
    // nothing open and becomes an unmatched instant.
    b_.emit<Event::media_audio_stream_seek_end>(7000, {.session_id = kSession});
    b_.emit<Event::media_audio_stream_reset_completed>(8000, {.session_id = kSession});
    b_.emit<Event::media_demuxer_probe_begin>(9000, {.session_id = kSession});
    // Serves twice: it is an end with no open slice, and as the last occurrence it sets where the
    // open probe is cut, at 9.500, for a duration of 0.500.
    b_.emit<Event::media_channel_pause>(9500, {.session_id = kSession});
    EXPECT_EQ(events_only(),
              "{\"name\": \"media_demuxer_get_frame_end (unmatched)\", \"cat\": \"castrelay\", "
              "\"ph\": \"I\", \"s\": \"t\", \"pid\": 2, \"tid\": 2012, \"ts\": 1.000, "
              "\"args\": {\"unmatched\": \"no open slice of its kind\", \"data\": {\"session_id\": 5, "
              "\"ffmpeg_rc\": 0, \"video_codec\": 0, \"audio_codec\": 0, \"config_size\": 0, "
              "\"data_size\": 0, \"timestamp\": 7, \"is_end_of_stream\": 0}}}\n"
              "{\"name\": \"get_frame (open)\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, "
              "\"tid\": 2012, \"ts\": 2.000, \"dur\": 1.000, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"open\": \"begun again before it ended\"}}\n"
              "{\"name\": \"get_frame\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, \"tid\": 2012, "
              "\"ts\": 3.000, \"dur\": 1.000, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"end\": {\"session_id\": 5, \"ffmpeg_rc\": 0, \"video_codec\": 0, \"audio_codec\": 0, "
              "\"config_size\": 0, \"data_size\": 0, \"timestamp\": 8, \"is_end_of_stream\": 0}}}\n"
              "{\"name\": \"reset (open)\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, "
              "\"tid\": 2013, \"ts\": 6.000, \"dur\": 1.000, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"open\": \"an enclosing slice ended first\"}}\n"
              "{\"name\": \"seek\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, \"tid\": 2013, "
              "\"ts\": 5.000, \"dur\": 2.000, \"args\": {\"begin\": {\"session_id\": 5, \"time\": 1}, "
              "\"end\": {\"session_id\": 5}}}\n"
              "{\"name\": \"media_audio_stream_reset_completed (unmatched)\", \"cat\": \"castrelay\", "
              "\"ph\": \"I\", \"s\": \"t\", \"pid\": 2, \"tid\": 2013, \"ts\": 8.000, "
              "\"args\": {\"unmatched\": \"no open slice of its kind\", \"data\": {\"session_id\": 5}}}\n"
              "{\"name\": \"media_channel_pause (unmatched)\", \"cat\": \"castrelay\", \"ph\": \"I\", "
              "\"s\": \"t\", \"pid\": 2, \"tid\": 2010, \"ts\": 9.500, "
              "\"args\": {\"unmatched\": \"no open slice of its kind\", \"data\": {\"session_id\": 5}}}\n"
              "{\"name\": \"probe (open)\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, "
              "\"tid\": 2012, \"ts\": 9.000, \"dur\": 0.500, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"open\": \"still open when the trace ended\"}}\n");
}

// Each journey step as viewers link it: name, flow_in and flow_out, and the
// flow event after it ("s audio_packet": the phase and the journey's name).
struct Step {
    std::string name;
    bool in = false;
    bool out = false;
    // Stays empty when no flow event follows the step, which then differs from every expected
    // step.
    std::string flow;
    // Lets the whole map of journeys be compared in one check.
    bool operator==(const Step&) const = default;
};
// GoogleTest finds this by its name and parameter type and uses it to print steps when the maps
// differ.
void PrintTo(const Step& s, std::ostream* os) {
    *os << s.name << (s.in ? " in" : "") << (s.out ? " out" : "") << " [" << s.flow << "]";
}

TEST_F(ChromeTimelineTest, FlowsFollowOnePacketAndOneFrameThroughEveryStage) {
    using castrelay::tracegen::AudioPacket;
    const AudioPacket a{.session_id = kSession, .id = 41};
    // Same session, other packet id: its journey must not be mixed with that of packet 41, though
    // its one event falls between two of them.
    const AudioPacket other{.session_id = kSession, .id = 42};
    uint64_t t = 1000;
    b_.emit<Event::audio_packet_received>(t += 10, {.packet = a});
    b_.emit<Event::audio_packet_received>(t += 10, {.packet = other});
    b_.emit<Event::audio_reorder_buffer_packet_received>(t += 10, a);
    b_.emit<Event::audio_reorder_buffer_packet_sent>(t += 10, a);
    b_.emit<Event::audio_decoder_packet_received>(t += 10, a);
    b_.emit<Event::audio_decoder_packet_sent>(t += 10, a);
    b_.emit<Event::audio_queue_packet_received>(t += 10, a);
    // Packet and frame are different structures with no id in common; the same session and the
    // same time, 16667, make them one journey.
    const castrelay::tracegen::VideoPacket p{.session_id = kSession, .timestamp_us = 16667};
    castrelay::tracegen::VideoFrame f{};
    f.session_id = kSession;
    f.timestamp = 16667;
    b_.emit<Event::video_packet_received>(t += 10, {.packet = p});
    b_.emit<Event::video_decoder_packet_received>(t += 10, p);
    b_.emit<Event::video_decoder_frame_produced>(t += 10, f);
    b_.emit<Event::video_stream_frame_received>(t += 10, f);
    // The only step here that ends a journey: flow_in without flow_out, and an "f" flow event.
    b_.emit<Event::video_stream_frame_displayed>(t += 10, f);
    // The displayed frame's journey is over: the same key starts a new one.
    b_.emit<Event::video_stream_frame_received>(t += 10, f);

    const auto doc = nlohmann::json::parse(convert_trace());
    const auto& events = doc["traceEvents"];
    std::map<uint64_t, std::vector<Step>> flows;
    std::vector<std::string> unlinked;
    for (size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        // Passes over metadata and flow events; a flow event is looked at below, together with the
        // step before it.
        if (e["ph"] != "X") continue;
        // A step is a single moment but is drawn as a slice, 0.001 µs or 1 ns long, because flows
        // are bound to slices.
        EXPECT_EQ(e["dur"], 0.001);
        if (!e.contains("bind_id")) {
            unlinked.push_back(e["name"]);
            continue;
        }
        // The flags are read with a default, so a step at the start or end of its journey may
        // leave out the one that does not apply.
        Step step{e["name"], e.value("flow_in", false), e.value("flow_out", false), ""};
        // Bound by where it is: the step's ts, pid, tid and cat.
        if (i + 1 < events.size() && events[i + 1].contains("id")) {
            const auto& f = events[i + 1];
            EXPECT_EQ(f["id"], e["bind_id"]);
            // In the trace event format, "e" binds the flow event to the slice enclosing it rather
            // than to the next one.
            EXPECT_EQ(f["bp"], "e");
            for (const char* key : {"ts", "pid", "tid", "cat"}) EXPECT_EQ(f[key], e[key]) << key;
            step.flow = f["ph"].get<std::string>() + " " + f["name"].get<std::string>();
        }
        // Steps are added in output order, so each list also checks the order of the stages.
        flows[e["bind_id"].get<uint64_t>()].push_back(step);
    }
    // Journeys are numbered from 1 in the order they start: packet 41, packet 42, the video frame,
    // then the frame received again after it was displayed. The audio journey stops at a "t" step
    // with flow_out still set, since none of its events here closes it.
    const std::map<uint64_t, std::vector<Step>> expected = {
        {1,
         {{"audio_packet_received", false, true, "s audio_packet"},
          {"audio_reorder_buffer_packet_received", true, true, "t audio_packet"},
          {"audio_reorder_buffer_packet_sent", true, true, "t audio_packet"},
          {"audio_decoder_packet_received", true, true, "t audio_packet"},
          {"audio_decoder_packet_sent", true, true, "t audio_packet"},
          {"audio_queue_packet_received", true, true, "t audio_packet"}}},
        {2, {{"audio_packet_received", false, true, "s audio_packet"}}},
        {3,
         {{"video_packet_received", false, true, "s video_frame"},
          {"video_decoder_packet_received", true, true, "t video_frame"},
          {"video_decoder_frame_produced", true, true, "t video_frame"},
          {"video_stream_frame_received", true, true, "t video_frame"},
          {"video_stream_frame_displayed", true, false, "f video_frame"}}},
        {4, {{"video_stream_frame_received", false, true, "s video_frame"}}},
    };
    EXPECT_EQ(flows, expected);
    EXPECT_TRUE(unlinked.empty());
}

TEST_F(ChromeTimelineTest, AStepWithSamplesComesBeforeThem) {
    // DevTools binds a flow event to the first event at its ts, pid, tid and
    // cat: that must be the step, not a counter sample of the same occurrence.
    castrelay::tracegen::MediaAudioPushPacket push{};
    push.packet = {.session_id = kSession, .id = 7};
    push.playback_delay_us = 40;
    // This one occurrence gives all three kinds of event looked for below: the step, the start of
    // its flow and a counter sample.
    b_.emit<Event::media_audio_queue_push_packet>(1000, push);
    const std::string events = events_only();
    const size_t step = events.find("\"ph\": \"X\"");
    const size_t flow = events.find("\"ph\": \"s\"");
    const size_t sample = events.find("\"ph\": \"C\"");
    // Only a missing sample needs a check of its own. npos is the largest size_t, so a missing
    // step or flow already fails the comparisons below, while a missing sample would pass them.
    ASSERT_NE(sample, std::string::npos) << events;
    EXPECT_LT(step, flow) << events;
    EXPECT_LT(flow, sample) << events;
}

// Each sampled field is a counter event of its own, written before the instant that shows the full
// data. Fields that are not sampled, such as samples_per_channel, appear only in the instant.
TEST_F(ChromeTimelineTest, CountersSampleNumericFieldsBesideTheirOccurrence) {
    b_.emit<Event::headroom_watcher_delay_changed>(500, {.session_id = kSession, .playback_delay_us = -20});
    // This event has no session id, so it goes to process 1 and thread 1006, not under session 5.
    b_.emit<Event::audio_sink_write_data>(1500, {.alsa_avail = 1024, .alsa_delay = 3072});
    // 0.25 is exact in binary, so the float prints without stray digits.
    b_.emit<Event::audio_volume_changed>(2500, {.session_id = kSession, .volume = 0.25f});
    EXPECT_EQ(events_only(),
              "{\"name\": \"headroom_watcher\", \"cat\": \"castrelay\", \"ph\": \"C\", \"pid\": 2, "
              "\"tid\": 2002, \"ts\": 1.000, \"args\": {\"playback_delay_us\": -20}}\n"
              "{\"name\": \"headroom_watcher_delay_changed\", \"cat\": \"castrelay\", \"ph\": \"I\", "
              "\"s\": \"t\", \"pid\": 2, \"tid\": 2002, \"ts\": 1.000, \"args\": {\"session_id\": 5, "
              "\"playback_delay_us\": -20}}\n"
              "{\"name\": \"audio_sink\", \"cat\": \"castrelay\", \"ph\": \"C\", \"pid\": 1, \"tid\": 1006, "
              "\"ts\": 2.000, \"args\": {\"alsa_avail\": 1024}}\n"
              "{\"name\": \"audio_sink\", \"cat\": \"castrelay\", \"ph\": \"C\", \"pid\": 1, \"tid\": 1006, "
              "\"ts\": 2.000, \"args\": {\"alsa_delay\": 3072}}\n"
              "{\"name\": \"audio_sink_write_data\", \"cat\": \"castrelay\", \"ph\": \"I\", \"s\": \"t\", "
              "\"pid\": 1, \"tid\": 1006, \"ts\": 2.000, \"args\": {\"alsa_avail\": 1024, "
              "\"alsa_delay\": 3072, \"samples_per_channel\": 0, \"written_samples_per_channel\": 0}}\n"
              "{\"name\": \"network_session\", \"cat\": \"castrelay\", \"ph\": \"C\", \"pid\": 2, "
              "\"tid\": 2001, \"ts\": 3.000, \"args\": {\"volume\": 0.25}}\n"
              "{\"name\": \"audio_volume_changed\", \"cat\": \"castrelay\", \"ph\": \"I\", \"s\": \"t\", "
              "\"pid\": 2, \"tid\": 2001, \"ts\": 3.000, \"args\": {\"session_id\": 5, \"volume\": 0.25}}\n");
}

TEST_F(ChromeTimelineTest, TimesCountFromJustBeforeTheFirstOccurrenceInNanosecondPrecision) {
    // Nanoseconds since an epoch lose digits as doubles; differences do not.
    // The first occurrence is at 1.000, not 0, so that DevTools, which leaves
    // events at ts 0 out of the trace's bounds, puts it at the panel's zero.
    const uint64_t start = 1'765'432'109'876'543'210ull;
    // Written first, so it sets the origin although the next three have earlier times: those 1500,
    // 1000 and 400 ns before it come out at -0.500, 0.000 and 0.600. The origin follows the order
    // in the trace, not the smallest time.
    b_.emit<Event::media_player_is_playing>(start, {.session_id = kSession});
    b_.emit<Event::media_demuxer_interrupt>(start - 1'500, {.session_id = kSession});
    b_.emit<Event::media_demuxer_interrupt>(start - 1'000, {.session_id = kSession});
    b_.emit<Event::media_demuxer_interrupt>(start - 400, {.session_id = kSession});
    // One hour and one nanosecond later: the duration of 3600000000.001 has to keep its last
    // digit. The slice closes here, so it is the last line although it began at 1.000.
    b_.emit<Event::media_player_is_paused>(start + 3'600'000'000'001ull, {.session_id = kSession});
    EXPECT_NE(convert_trace().find("\"otherData\": {\"trace_start_ns\": \"1765432109876543210\", "
                                   "\"ts_origin_ns\": \"1765432109876542210\"}"),
              std::string::npos);
    EXPECT_EQ(events_only(),
              "{\"name\": \"media_demuxer_interrupt\", \"cat\": \"castrelay\", \"ph\": \"I\", \"s\": \"t\", "
              "\"pid\": 2, \"tid\": 2012, \"ts\": -0.500, \"args\": {\"session_id\": 5}}\n"
              "{\"name\": \"media_demuxer_interrupt\", \"cat\": \"castrelay\", \"ph\": \"I\", \"s\": \"t\", "
              "\"pid\": 2, \"tid\": 2012, \"ts\": 0.000, \"args\": {\"session_id\": 5}}\n"
              "{\"name\": \"media_demuxer_interrupt\", \"cat\": \"castrelay\", \"ph\": \"I\", \"s\": \"t\", "
              "\"pid\": 2, \"tid\": 2012, \"ts\": 0.600, \"args\": {\"session_id\": 5}}\n"
              "{\"name\": \"playing\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, \"tid\": 2011, "
              "\"ts\": 1.000, \"dur\": 3600000000.001, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"end\": {\"session_id\": 5}}}\n");
}

// With a first occurrence at 400 ns the origin is 400 - 1000 = -600. Unsigned arithmetic would
// wrap and give 18446744073709551016 instead.
TEST_F(ChromeTimelineTest, OriginBeforeAClocksZeroIsNegative) {
    b_.emit<Event::media_player_is_playing>(400, {.session_id = kSession});
    b_.emit<Event::media_player_is_paused>(1'400, {.session_id = kSession});
    const std::string text = convert_trace();
    EXPECT_NE(text.find("\"ts\": 1.000, \"dur\": 1.000"), std::string::npos) << text;
    EXPECT_NE(text.find("\"otherData\": {\"trace_start_ns\": \"400\", \"ts_origin_ns\": \"-600\"}"),
              std::string::npos)
        << text;
}

TEST_F(ChromeTimelineTest, IntegersADoubleCannotHoldKeepEveryDigitAsStrings) {
    // In slice args, from the u64 device id of a session and the i64 time of
    // a seek; each session and each seek a slice of its own.
    struct Case {
        uint64_t device_id;
        const char* text;
        bool quoted;
    };
    // The limit is the size of the number, not whether a double happens to hold it: 2^53 itself is
    // still a plain number, 2^53 + 1 is the first to be quoted, and 2^63 is quoted although a
    // double can hold it exactly.
    const Case unsigned_cases[] = {
        {(uint64_t{1} << 53) - 1, "9007199254740991", false},
        {uint64_t{1} << 53, "9007199254740992", false},
        {(uint64_t{1} << 53) + 1, "9007199254740993", true},
        {uint64_t{1} << 63, "9223372036854775808", true},
        {UINT64_MAX, "18446744073709551615", true},
    };
    struct SignedCase {
        int64_t time;
        const char* text;
        bool quoted;
    };
    // The same limit below zero: -2^53 stays a number and one less is quoted. INT64_MIN is there
    // because its magnitude does not fit in an int64_t.
    const SignedCase signed_cases[] = {
        {-(int64_t{1} << 53) + 1, "-9007199254740991", false},
        {-(int64_t{1} << 53), "-9007199254740992", false},
        {-(int64_t{1} << 53) - 1, "-9007199254740993", true},
        {INT64_MIN, "-9223372036854775808", true},
        {(int64_t{1} << 53) + 1, "9007199254740993", true},
    };
    uint64_t t = 1000;
    uint32_t session = 1;
    for (const Case& c : unsigned_cases) {
        b_.emit<Event::network_session_created>(t += 10,
                                                {.type = 1, .session_id = session, .device_id = c.device_id});
        // Ends the session's slice, whose begin args hold the device id, and only then moves on to
        // the next session number.
        b_.emit<Event::network_session_destroyed>(t += 10, {.session_id = session++});
    }
    for (const SignedCase& c : signed_cases) {
        b_.emit<Event::media_video_stream_seek_begin>(t += 10, {.session_id = kSession, .time = c.time});
        // Ends each seek before the next begins; otherwise the next begin would close it as an
        // open slice.
        b_.emit<Event::media_video_stream_seek_end>(t += 10, {.session_id = kSession});
    }
    const auto doc = nlohmann::json::parse(convert_trace());
    // Each value as its text: a string's content, a number's digits.
    std::vector<std::pair<std::string, bool>> device_ids, times;
    for (const auto& e : doc["traceEvents"]) {
        // Must come before the lookup of "begin": operator[] on a const json value requires the
        // key to exist, and metadata events have no such key.
        if (e["ph"] != "X") continue;
        const auto& begin = e["args"]["begin"];
        // Parsing removes the quotes, so the flag records whether there were any. The parser keeps
        // 64-bit integers whole, so dump() gives back every digit.
        const auto text = [](const nlohmann::json& v) {
            return std::make_pair(v.is_string() ? v.get<std::string>() : v.dump(), v.is_string());
        };
        if (begin.contains("device_id")) device_ids.push_back(text(begin["device_id"]));
        if (begin.contains("time")) times.push_back(text(begin["time"]));
    }
    // Stops the test on a wrong count, because the loops below use the same index for results and
    // cases. The two match because slices are written in the order they end, which is the order of
    // the cases.
    ASSERT_EQ(device_ids.size(), std::size(unsigned_cases));
    ASSERT_EQ(times.size(), std::size(signed_cases));
    for (size_t i = 0; i < device_ids.size(); ++i) {
        SCOPED_TRACE(unsigned_cases[i].text);
        EXPECT_EQ(device_ids[i],
                  std::make_pair(std::string(unsigned_cases[i].text), unsigned_cases[i].quoted));
    }
    for (size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(signed_cases[i].text);
        EXPECT_EQ(times[i], std::make_pair(std::string(signed_cases[i].text), signed_cases[i].quoted));
    }
}

}  // namespace
}  // namespace qm::json::formats::chrome
