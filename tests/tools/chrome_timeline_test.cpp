// The Chrome export as a timeline: small castrelay traces converted with the
// castrelay timeline description, the output compared whole or, for the
// journeys, followed through its flow ids.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "byte_input.h"
#include "castrelay_trace_fixture.h"
#include "converter.h"
#include "timeline/timeline_rules.h"
#include "trace_builder.h"
#include "trace_reader.h"

namespace qm::json {
namespace {

using castrelay::tracegen::Event;

// Fixture for converting a trace built in memory: a test emits events through b_ with explicit
// nanosecond times, then convert_trace() turns the bytes held by writer_ into Chrome JSON.
// Emitting has to come first, because a conversion reads the bytes as they stand at the call. Each
// call makes its own input and reader, so a test may convert the same trace twice.
class ChromeTimelineTest : public CastrelayTraceFixture {
  protected:
    // By default the conversion applies the timeline description in rules_; false passes a null
    // timeline instead.
    std::string convert_trace(bool with_rules = true) {
        ConvertOptions options;
        options.quiet = true;
        options.format = Format::chrome;
        options.timeline = with_rules ? rules_ : nullptr;
        trace::MemoryInput input(writer_.bytes().data(), writer_.bytes().size());
        trace::TraceReader reader(input, "t.qmtb");
        std::string text;
        TextBuffer out = TextBuffer::to_string(&text);
        convert(*plugins_, reader, "t.qmtb", out, options);
        // The flush has to come before the return, so that text still held in the buffer reaches
        // the string.
        out.flush();
        return text;
    }

    // The events of the output without the metadata, one per line.
    std::string events_only() {
        std::string all = convert_trace(), kept;
        // Skips the opening line with the traceEvents key. The loop steps from newline to newline
        // and relies on the output ending in one: with no newline left, end would be npos and end
        // + 1 would wrap to 0.
        size_t at = all.find('\n') + 1;
        while (at < all.size()) {
            const size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end - at);
            // The closing line starts with a bracket, not a brace, so this test drops it together
            // with the metadata.
            if (line.find("\"ph\": \"M\"") == std::string::npos && line.front() == '{') {
                // A comma follows each array element but the last. Dropping it gives the events
                // one form, whatever their position.
                kept += line.back() == ',' ? line.substr(0, line.size() - 1) : line;
                kept += '\n';
            }
            at = end + 1;
        }
        return kept;
    }
};

// Deliberately easy to tell from the pid 2 in the expected output: the converter assigns process
// ids itself, and the session number shows in the process name and the arguments.
constexpr uint32_t kSession = 5;

// Output times are microseconds from the first event, so the reset begun at 1'002'500 ns has ts
// (1'002'500 - 1'000'000) / 1000 = 2.500 and, ending at 1'004'000, dur 1.500. A slice is written
// when its end arrives, which is why the inner reset comes before the seek that began earlier. The
// thread id combines process and stage: pid 2 and sort index 16 give 2016.
TEST_F(ChromeTimelineTest, PairsNestAsSlicesOnTheirSessionAndStage) {
    b_.emit<Event::media_video_stream_seek_begin>(1'000'000, {.session_id = kSession, .time = 30});
    b_.emit<Event::media_video_stream_begin_reset>(1'002'500, {.session_id = kSession});
    b_.emit<Event::media_video_stream_reset_completed>(1'004'000, {.session_id = kSession});
    b_.emit<Event::media_video_stream_seek_end>(1'010'123, {.session_id = kSession});
    // Comparing the whole text also pins the metadata, which precedes the events that use it, and
    // the footer, where trace_start_ns keeps the absolute start that the relative times leave out.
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
        "2.500, \"dur\": 1.500, \"args\": {\"begin\": {\"session_id\": 5}, \"end\": {\"session_id\": 5}}},\n"
        "{\"name\": \"seek\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, \"tid\": 2016, \"ts\": "
        "0.000, \"dur\": 10.123, \"args\": {\"begin\": {\"session_id\": 5, \"time\": 30}, \"end\": "
        "{\"session_id\": 5}}}\n"
        "], \"displayTimeUnit\": \"ns\", \"otherData\": {\"trace_start_ns\": \"1000000\"}}\n");
}

TEST_F(ChromeTimelineTest, UnpairedEventsStayVisible) {
    // An end without a begin; a begin begun again; a crossing pair; and a
    // begin that the trace never ends.
    b_.emit<Event::media_demuxer_get_frame_end>(1000, {.session_id = kSession, .timestamp = 7});
    // The second begin closes the first slice at 3000 and marks it open, with dur 1.000. The end
    // at 4000 then belongs to the second begin, giving ts 2.000 and dur 1.000.
    b_.emit<Event::media_demuxer_get_frame_begin>(2000, {.session_id = kSession});
    b_.emit<Event::media_demuxer_get_frame_begin>(3000, {.session_id = kSession});
    b_.emit<Event::media_demuxer_get_frame_end>(4000, {.session_id = kSession, .timestamp = 8});
    // The seek encloses the reset but ends first. Slices on one thread must nest, so the seek's
    // end at 7000 cuts the reset off there (ts 5.000, dur 1.000). The reset's own end at 8000 then
    // finds nothing open and becomes an instant.
    b_.emit<Event::media_audio_stream_seek_begin>(5000, {.session_id = kSession, .time = 1});
    b_.emit<Event::media_audio_stream_begin_reset>(6000, {.session_id = kSession});
    b_.emit<Event::media_audio_stream_seek_end>(7000, {.session_id = kSession});
    b_.emit<Event::media_audio_stream_reset_completed>(8000, {.session_id = kSession});
    // With no end of its own, this slice runs to the time of the last event: from 9000 to the
    // pause at 9500, so dur 0.500.
    b_.emit<Event::media_demuxer_probe_begin>(9000, {.session_id = kSession});
    // This kind closes a slice too, but on another stage than the probe, so it is unmatched and
    // leaves the probe open.
    b_.emit<Event::media_channel_pause>(9500, {.session_id = kSession});
    // An unmatched end carries its fields under data, beside the reason, where an ordinary instant
    // has them directly in args. Fields that a test leaves unset appear as 0.
    EXPECT_EQ(events_only(),
              "{\"name\": \"media_demuxer_get_frame_end (unmatched)\", \"cat\": \"castrelay\", "
              "\"ph\": \"i\", \"s\": \"t\", \"pid\": 2, \"tid\": 2012, \"ts\": 0.000, "
              "\"args\": {\"unmatched\": \"no open slice of its kind\", \"data\": {\"session_id\": 5, "
              "\"ffmpeg_rc\": 0, \"video_codec\": 0, \"audio_codec\": 0, \"config_size\": 0, "
              "\"data_size\": 0, \"timestamp\": 7, \"is_end_of_stream\": 0}}}\n"
              "{\"name\": \"get_frame (open)\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, "
              "\"tid\": 2012, \"ts\": 1.000, \"dur\": 1.000, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"open\": \"begun again before it ended\"}}\n"
              "{\"name\": \"get_frame\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, \"tid\": 2012, "
              "\"ts\": 2.000, \"dur\": 1.000, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"end\": {\"session_id\": 5, \"ffmpeg_rc\": 0, \"video_codec\": 0, \"audio_codec\": 0, "
              "\"config_size\": 0, \"data_size\": 0, \"timestamp\": 8, \"is_end_of_stream\": 0}}}\n"
              "{\"name\": \"reset (open)\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, "
              "\"tid\": 2013, \"ts\": 5.000, \"dur\": 1.000, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"open\": \"an enclosing slice ended first\"}}\n"
              "{\"name\": \"seek\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, \"tid\": 2013, "
              "\"ts\": 4.000, \"dur\": 2.000, \"args\": {\"begin\": {\"session_id\": 5, \"time\": 1}, "
              "\"end\": {\"session_id\": 5}}}\n"
              "{\"name\": \"media_audio_stream_reset_completed (unmatched)\", \"cat\": \"castrelay\", "
              "\"ph\": \"i\", \"s\": \"t\", \"pid\": 2, \"tid\": 2013, \"ts\": 7.000, "
              "\"args\": {\"unmatched\": \"no open slice of its kind\", \"data\": {\"session_id\": 5}}}\n"
              "{\"name\": \"media_channel_pause (unmatched)\", \"cat\": \"castrelay\", \"ph\": \"i\", "
              "\"s\": \"t\", \"pid\": 2, \"tid\": 2010, \"ts\": 8.500, "
              "\"args\": {\"unmatched\": \"no open slice of its kind\", \"data\": {\"session_id\": 5}}}\n"
              "{\"name\": \"probe (open)\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, "
              "\"tid\": 2012, \"ts\": 8.000, \"dur\": 0.500, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"open\": \"still open when the trace ended\"}}\n");
}

// Each journey step as the viewer links it: name, flow_in, flow_out.
struct Step {
    std::string name;
    // True when the step continues a journey, false on the step that opens one.
    bool in = false;
    // True while the journey may go on, false on the step that ends it.
    bool out = false;
    // Needed so that EXPECT_EQ can compare the whole map of journeys at once.
    bool operator==(const Step&) const = default;
};
// GoogleTest finds this function through the namespace of Step, so the two must stay together. It
// makes a failed comparison print readable steps instead of raw bytes.
void PrintTo(const Step& s, std::ostream* os) {
    *os << s.name << (s.in ? " in" : "") << (s.out ? " out" : "");
}

TEST_F(ChromeTimelineTest, FlowsFollowOnePacketAndOneFrameThroughEveryStage) {
    using castrelay::tracegen::AudioPacket;
    const AudioPacket a{.session_id = kSession, .id = 41};
    // Differs from the first packet in the id alone and arrives between two of its steps, so the
    // journeys come out right only if the id keeps them apart.
    const AudioPacket other{.session_id = kSession, .id = 42};
    uint64_t t = 1000;
    b_.emit<Event::audio_packet_received>(t += 10, {.packet = a});
    b_.emit<Event::audio_packet_received>(t += 10, {.packet = other});
    b_.emit<Event::audio_reorder_buffer_packet_received>(t += 10, a);
    b_.emit<Event::audio_reorder_buffer_packet_sent>(t += 10, a);
    b_.emit<Event::audio_decoder_packet_received>(t += 10, a);
    b_.emit<Event::audio_decoder_packet_sent>(t += 10, a);
    b_.emit<Event::audio_queue_packet_received>(t += 10, a);
    // The packet's timestamp_us and the frame's timestamp below hold the same 16667. That shared
    // value, together with the session, joins the packet to the decoded frame although their types
    // differ.
    const castrelay::tracegen::VideoPacket p{.session_id = kSession, .timestamp_us = 16667};
    castrelay::tracegen::VideoFrame f{};
    f.session_id = kSession;
    f.timestamp = 16667;
    b_.emit<Event::video_packet_received>(t += 10, {.packet = p});
    b_.emit<Event::video_decoder_packet_received>(t += 10, p);
    b_.emit<Event::video_decoder_frame_produced>(t += 10, f);
    b_.emit<Event::video_stream_frame_received>(t += 10, f);
    b_.emit<Event::video_stream_frame_displayed>(t += 10, f);
    // The displayed frame's journey is over: the same key starts a new one.
    b_.emit<Event::video_stream_frame_received>(t += 10, f);

    const auto doc = nlohmann::json::parse(convert_trace());
    // Steps are appended in output order, so comparing the vectors checks the order of a journey
    // as well as its members.
    std::map<uint64_t, std::vector<Step>> flows;
    std::vector<std::string> unlinked;
    for (const auto& e : doc["traceEvents"]) {
        // Journey steps are written as complete slices; this passes over the metadata.
        if (e["ph"] != "X") continue;
        // A step is a moment without a length of its own. It is written as a slice of 1 ns, which
        // is 0.001 in microseconds.
        EXPECT_EQ(e["dur"], 0.001);
        // Steps without a flow id are collected by name, since they would otherwise just be absent
        // from the map.
        if (!e.contains("bind_id")) {
            unlinked.push_back(e["name"]);
            continue;
        }
        // A missing flow_in or flow_out key counts as false.
        flows[e["bind_id"].get<uint64_t>()].push_back(
            {e["name"], e.value("flow_in", false), e.value("flow_out", false)});
    }
    // Flow ids count up from 1 in the order in which journeys begin. The second audio packet has a
    // single step that still shows flow_out, because nothing marked its journey as finished.
    // Displaying a frame does finish it: that step has no flow_out, and the frame received again
    // with timestamp 16667 opens flow 4 instead of rejoining flow 3.
    const std::map<uint64_t, std::vector<Step>> expected = {
        {1,
         {{"audio_packet_received", false, true},
          {"audio_reorder_buffer_packet_received", true, true},
          {"audio_reorder_buffer_packet_sent", true, true},
          {"audio_decoder_packet_received", true, true},
          {"audio_decoder_packet_sent", true, true},
          {"audio_queue_packet_received", true, true}}},
        {2, {{"audio_packet_received", false, true}}},
        {3,
         {{"video_packet_received", false, true},
          {"video_decoder_packet_received", true, true},
          {"video_decoder_frame_produced", true, true},
          {"video_stream_frame_received", true, true},
          {"video_stream_frame_displayed", true, false}}},
        {4, {{"video_stream_frame_received", false, true}}},
    };
    EXPECT_EQ(flows, expected);
    EXPECT_TRUE(unlinked.empty());
}

// Counter samples come before the instant of the same occurrence and share its ts. The audio sink
// event has two sampled fields and so gives two counter events of one name, while
// samples_per_channel is not sampled and appears in the instant alone.
TEST_F(ChromeTimelineTest, CountersSampleNumericFieldsBesideTheirOccurrence) {
    // The negative value checks that the field is written as a signed number in both events.
    b_.emit<Event::headroom_watcher_delay_changed>(500, {.session_id = kSession, .playback_delay_us = -20});
    // This event has no session, so it lands in process 1 with thread 1006 rather than in the
    // session's process 2.
    b_.emit<Event::audio_sink_write_data>(1500, {.alsa_avail = 1024, .alsa_delay = 3072});
    // 0.25 is exact in binary, so the expected text does not depend on how a float is rounded.
    b_.emit<Event::audio_volume_changed>(2500, {.session_id = kSession, .volume = 0.25f});
    EXPECT_EQ(events_only(),
              "{\"name\": \"headroom_watcher\", \"cat\": \"castrelay\", \"ph\": \"C\", \"pid\": 2, "
              "\"tid\": 2002, \"ts\": 0.000, \"args\": {\"playback_delay_us\": -20}}\n"
              "{\"name\": \"headroom_watcher_delay_changed\", \"cat\": \"castrelay\", \"ph\": \"i\", "
              "\"s\": \"t\", \"pid\": 2, \"tid\": 2002, \"ts\": 0.000, \"args\": {\"session_id\": 5, "
              "\"playback_delay_us\": -20}}\n"
              "{\"name\": \"audio_sink\", \"cat\": \"castrelay\", \"ph\": \"C\", \"pid\": 1, \"tid\": 1006, "
              "\"ts\": 1.000, \"args\": {\"alsa_avail\": 1024}}\n"
              "{\"name\": \"audio_sink\", \"cat\": \"castrelay\", \"ph\": \"C\", \"pid\": 1, \"tid\": 1006, "
              "\"ts\": 1.000, \"args\": {\"alsa_delay\": 3072}}\n"
              "{\"name\": \"audio_sink_write_data\", \"cat\": \"castrelay\", \"ph\": \"i\", \"s\": \"t\", "
              "\"pid\": 1, \"tid\": 1006, \"ts\": 1.000, \"args\": {\"alsa_avail\": 1024, "
              "\"alsa_delay\": 3072, \"samples_per_channel\": 0, \"written_samples_per_channel\": 0}}\n"
              "{\"name\": \"network_session\", \"cat\": \"castrelay\", \"ph\": \"C\", \"pid\": 2, "
              "\"tid\": 2001, \"ts\": 2.000, \"args\": {\"volume\": 0.25}}\n"
              "{\"name\": \"audio_volume_changed\", \"cat\": \"castrelay\", \"ph\": \"i\", \"s\": \"t\", "
              "\"pid\": 2, \"tid\": 2001, \"ts\": 2.000, \"args\": {\"session_id\": 5, \"volume\": 0.25}}\n");
}

TEST_F(ChromeTimelineTest, TimesCountFromTheFirstOccurrenceInNanosecondPrecision) {
    // Nanoseconds since an epoch lose digits as doubles; differences do not.
    const uint64_t start = 1'765'432'109'876'543'210ull;
    b_.emit<Event::media_player_is_playing>(start, {.session_id = kSession});
    // Emitted second but 1'500 ns earlier. The origin is the first event in the trace, not the
    // earliest time, so this one gets the negative ts -1.500.
    b_.emit<Event::media_demuxer_interrupt>(start - 1'500, {.session_id = kSession});
    // One hour and one nanosecond after the begin: the final digit of dur 3600000000.001 is that
    // nanosecond.
    b_.emit<Event::media_player_is_paused>(start + 3'600'000'000'001ull, {.session_id = kSession});
    // The start is written as a JSON string, which keeps its digits in readers that store numbers
    // as doubles.
    EXPECT_NE(convert_trace().find("\"otherData\": {\"trace_start_ns\": \"1765432109876543210\"}"),
              std::string::npos);
    // The interrupt comes first here because the playing slice is not written until its end
    // arrives.
    EXPECT_EQ(events_only(),
              "{\"name\": \"media_demuxer_interrupt\", \"cat\": \"castrelay\", \"ph\": \"i\", \"s\": \"t\", "
              "\"pid\": 2, \"tid\": 2012, \"ts\": -1.500, \"args\": {\"session_id\": 5}}\n"
              "{\"name\": \"playing\", \"cat\": \"castrelay\", \"ph\": \"X\", \"pid\": 2, \"tid\": 2011, "
              "\"ts\": 0.000, \"dur\": 3600000000.001, \"args\": {\"begin\": {\"session_id\": 5}, "
              "\"end\": {\"session_id\": 5}}}\n");
}

}  // namespace
}  // namespace qm::json
