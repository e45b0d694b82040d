// What the html report gathers from small castrelay traces converted with
// the castrelay timeline description: session states, markers, rates and
// facts as castrelay.timeline names them, journeys' stage latencies,
// durations, and what could not be decoded; and that the page keeps the
// figures inside their script element whatever the trace's names hold.
#include "qm-json/formats/html/report_sink.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "castrelay-tracegen/trace_builder.h"
#include "castrelay_trace_fixture.h"
#include "qm-json/engine/converter.h"
#include "qm-json/formats/html/report_json.h"
#include "qm-json/formats/html/report_page.h"
#include "qm-json/records/timeline_rules.h"
#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"

namespace qm::json::formats::html {
namespace {

using castrelay::tracegen::Event;

// Tests write events through b_ and then call gather(), which converts all that was written and
// hands back the finished report. The helpers turn names into the indices by which the report
// stores its figures.
class ReportSinkTest : public CastrelayTraceFixture {
  protected:
    TraceReport gather(ReportLimits limits = {}) {
        engine::ConvertOptions options;
        options.quiet = true;
        // The converter and the sink get the same rules, and the tests look names up in them too.
        // Indices into the states, stages or rates would not agree if one of the three used
        // another description.
        options.timeline = rules_;
        // The trace is read from the writer's bytes in memory; "t.qmtb" is only a name and no such
        // file is opened.
        trace::MemoryInput input(writer_.bytes().data(), writer_.bytes().size());
        trace::TraceReader reader(input, "t.qmtb");
        ReportSink sink(rules_, "t.qmtb", limits);
        const engine::ConvertResult result = engine::convert(*plugins_, reader, "t.qmtb", sink, options);
        // An empty text stands for a trace read to its end, and anything else is the fault the
        // report shows. The sink is emptied only after convert has returned.
        return sink.take(result.fault == trace::ReadFault::none ? "" : result.error);
    }

    // A session of nullopt finds the process that belongs to no session, the device. The result
    // refers into r, so the report must outlive it.
    static const ProcessReport& process_of(const TraceReport& r, std::optional<uint64_t> session) {
        for (const ProcessReport& p : r.processes) {
            if (p.session == session) return p;
        }
        // A function that returns a value cannot use the ASSERT macros, so the failure is recorded
        // and the first process stands in to let the test run on.
        ADD_FAILURE() << "no process for that session";
        return r.processes.front();
    }

    static size_t index_of(const std::vector<std::string>& names, const std::string& name) {
        const auto it = std::find(names.begin(), names.end(), name);
        // On a missing name the test is marked failed but goes on, and the result is names.size(),
        // one past the last valid index.
        EXPECT_NE(it, names.end()) << name;
        return static_cast<size_t>(it - names.begin());
    }

    static std::string fact(const ProcessReport& p, const std::string& field) {
        for (const auto& [f, v] : p.facts) {
            if (f == field) return v;
        }
        // A placeholder instead of an empty string keeps a missing fact apart from a fact whose
        // value is empty.
        return "(none)";
    }
};

// Two different sessions, so that a figure credited to the wrong one shows up.
constexpr uint32_t kMirror = 5;
constexpr uint32_t kMedia = 7;

castrelay::tracegen::VideoFrame frame(int64_t timestamp) {
    castrelay::tracegen::VideoFrame f;
    f.session_id = kMirror;
    f.timestamp = timestamp;
    return f;
}

TEST_F(ReportSinkTest, StatesFollowTheEventsAndFieldValuesTheDescriptionNames) {
    const std::string url = "http://media.example/a.m3u8";
    b_.emit<Event::media_channel_load_media>(1'000, {.session_id = kMedia, .url = {url.begin(), url.end()}});
    b_.emit<Event::media_player_media_state_changed>(2'000, {.session_id = kMedia, .state = 2});
    // The value 9 maps to no state, so the strip goes on with "playing" until the pause at 5'000.
    b_.emit<Event::media_player_media_state_changed>(3'000, {.session_id = kMedia, .state = 9});  // no state
    b_.emit<Event::media_channel_pause>(5'000, {.session_id = kMedia});
    b_.emit<Event::media_channel_seek>(6'000, {.session_id = kMedia, .time = 42});
    b_.emit<Event::media_player_media_state_changed>(8'000, {.session_id = kMedia, .state = 5});
    // Names no state either, but as the last event it sets where the strip ends. Times count from
    // the first event, so "ended" runs from 8'000 - 1'000 = 7000 to 10'000 - 1'000 = 9000.
    b_.emit<Event::media_player_position_changed>(10'000, {.session_id = kMedia, .time = 0});
    const TraceReport r = gather();
    const ProcessReport& media = process_of(r, kMedia);
    ASSERT_TRUE(media.states);
    std::string got;
    // Segments are written out as text with state names, so that a failure shows the whole strip
    // at once instead of one wrong index.
    for (const StateStrip::Segment& s : media.states->segments()) {
        got += std::to_string(s.from) + "-" + std::to_string(s.to) + " " + rules_->states[s.state] + "\n";
    }
    EXPECT_EQ(got,
              "0-1000 loading\n"
              "1000-4000 playing\n"
              "4000-5000 paused\n"
              "5000-7000 seeking\n"
              "7000-9000 ended\n");
    EXPECT_FALSE(media.states->reduced());
    EXPECT_EQ(fact(media, "url"), url);
    // All seven events count for the session, including the two that changed no state.
    EXPECT_EQ(media.occurrences, 7u);
}

TEST_F(ReportSinkTest, MarkersRatesAndFactsLandOnTheirSessionOrTheDevice) {
    b_.emit<Event::network_session_created>(1'000, {.type = 1, .session_id = kMirror, .device_id = 77});
    for (int i = 0; i < 4; ++i) {
        b_.emit<Event::video_stream_frame_displayed>(2'000 + i, frame(i));
    }
    b_.emit<Event::video_stream_frame_dropped>(3'000, frame(10));
    b_.emit<Event::video_stream_frame_dropped>(3'001, frame(11));
    // The same event with two results: -5 must leave an error marker and 0 must not, so the marker
    // depends on the field and not on the event alone.
    b_.emit<Event::media_demuxer_probe_end>(4'000, {.session_id = kMirror, .ffmpeg_rc = -5});
    b_.emit<Event::media_demuxer_probe_end>(4'001, {.session_id = kMirror, .ffmpeg_rc = 0});
    // This event carries no session id. The two amounts differ from 1, which separates summing the
    // field from counting the events.
    b_.emit<Event::audio_sink_dropped_samples>(5'000, {.dropped_samples_per_channel = 10});
    b_.emit<Event::audio_sink_dropped_samples>(5'001, {.dropped_samples_per_channel = 20});
    const TraceReport r = gather();

    const ProcessReport& mirror = process_of(r, kMirror);
    EXPECT_EQ(fact(mirror, "device_id"), "77");
    EXPECT_EQ(fact(mirror, "type"), "1");
    // A null pointer means that the process never had an occurrence of that rate, so its series
    // was not created.
    const auto rate = [&](const ProcessReport& p, const char* name) -> const RateColumns* {
        const auto& series = p.rates[index_of(rules_->rates, name)];
        return series ? &*series : nullptr;
    };
    ASSERT_TRUE(rate(mirror, "frames_displayed"));
    EXPECT_EQ(rate(mirror, "frames_displayed")->occurrences(), 4u);
    ASSERT_TRUE(rate(mirror, "frames_dropped"));
    EXPECT_EQ(rate(mirror, "frames_dropped")->occurrences(), 2u);
    // The dropped samples must not be credited to the mirroring session merely because it is the
    // only one in the trace.
    EXPECT_FALSE(rate(mirror, "samples_dropped"));
    const auto& drops = mirror.markers[index_of(rules_->marker_kinds, "drop")];
    ASSERT_TRUE(drops);
    // The two dropped frames feed both the frames_dropped rate and the "drop" markers; one use
    // does not consume the event.
    EXPECT_EQ(drops->marks.samples(), 2u);
    EXPECT_EQ(drops->by_event, (std::map<std::string, uint64_t>{{"video_stream_frame_dropped", 2}}));
    const auto& errors = mirror.markers[index_of(rules_->marker_kinds, "error")];
    ASSERT_TRUE(errors) << "a probe that failed is an error";
    EXPECT_EQ(errors->marks.samples(), 1u) << "a probe that succeeded is none";

    // The sink's records name no session: they belong to the device.
    const ProcessReport& device = process_of(r, std::nullopt);
    ASSERT_TRUE(rate(device, "samples_dropped"));
    EXPECT_EQ(rate(device, "samples_dropped")->occurrences(), 2u);
    double total = 0;
    const RateColumns& dropped = *rate(device, "samples_dropped");
    // Adds up all columns, so the test does not depend on which column each event falls in. Two
    // occurrences give 10 + 20 = 30.
    for (size_t i = dropped.first_index(); i <= dropped.last_index(); ++i) total += dropped.sum(i);
    EXPECT_EQ(total, 30);
}

TEST_F(ReportSinkTest, ByteStringFactsAreTheirTextWhenUtf8AndReadableWhenNot) {
    // The cases are plain ASCII, a valid two-byte character, a lone bad byte that becomes U+FFFD,
    // and an embedded zero byte. The third literal is split because "\xffA" would be read as a
    // single hex escape, and the fourth needs its length given to get past the zero.
    const struct {
        uint32_t session;
        std::string bytes;
        std::string text;
    } cases[] = {
        {1, "http://a/b", "http://a/b"},
        {2, "\xc3\xbcx", "\xc3\xbcx"},
        {3,
         "h\xff"
         "A",
         "h\xef\xbf\xbd"
         "A"},
        {4, std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    uint64_t t = 1'000;
    // Each case has its own session, so its url cannot be hidden by that of another case.
    for (const auto& c : cases) {
        b_.emit<Event::media_channel_load_media>(
            t++, {.session_id = c.session, .url = {c.bytes.begin(), c.bytes.end()}});
    }
    const TraceReport r = gather();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        EXPECT_EQ(fact(process_of(r, c.session), "url"), c.text);
    }
}

TEST_F(ReportSinkTest, JourneysGiveStageLatenciesEndToEndAndTheSlowest) {
    // Twelve packets, each a little slower through the reorder buffer; one
    // more is only ever received.
    for (int64_t i = 1; i <= 12; ++i) {
        // Packets start 100'000 apart, while the slowest takes 1'250, so no two journeys overlap.
        const uint64_t t = static_cast<uint64_t>(i) * 100'000;
        const castrelay::tracegen::AudioPacket p{.session_id = kMirror, .id = i};
        b_.emit<Event::audio_packet_received>(t, {.packet = p});
        // The way into the buffer takes 100 * i, from 100 for the first packet to 1'200 for the
        // twelfth. The stay inside is 50 for each packet.
        b_.emit<Event::audio_reorder_buffer_packet_received>(t + 100 * static_cast<uint64_t>(i), p);
        b_.emit<Event::audio_reorder_buffer_packet_sent>(t + 100 * static_cast<uint64_t>(i) + 50, p);
    }
    // A journey with a single step has no latency to measure: it counts among the 13 journeys but
    // not among the 12 measured.
    b_.emit<Event::audio_packet_received>(5'000'000, {.packet = {.session_id = kMirror, .id = 99}});
    const TraceReport r = gather();
    const JourneyReport& audio = r.journeys[index_of(rules_->journeys, "audio_packet")];
    EXPECT_EQ(audio.journeys, 13u);
    EXPECT_EQ(audio.measured, 12u);
    const size_t network = index_of(rules_->stages, "network_session");
    const size_t reorder = index_of(rules_->stages, "audio_reorder_buffer");
    // Latencies are kept by a pair of stages, the one a step came from and the one it reached.
    const LogHistogram& into = audio.stages.at({network, reorder}).latency;
    EXPECT_EQ(into.count(), 12u);
    EXPECT_EQ(into.min(), 100u);
    EXPECT_EQ(into.max(), 1'200u);
    // The same stage twice means the time between two steps inside it, here from received to sent.
    const LogHistogram& within = audio.stages.at({reorder, reorder}).latency;
    EXPECT_EQ(within.min(), 50u);
    EXPECT_EQ(within.max(), 50u);
    // The total is filed under the stage where the journey began. Its maximum is that of the
    // twelfth packet, 1'200 + 50 = 1'250.
    const LogHistogram& total = audio.end_to_end.at(network);
    EXPECT_EQ(total.count(), 12u);
    EXPECT_EQ(total.max(), 1'250u);

    // Twelve journeys were measured but only ten are kept, so packets 1 and 2, the fastest, must
    // be missing.
    ASSERT_EQ(audio.slowest.size(), 10u);
    for (size_t k = 0; k < audio.slowest.size(); ++k) {
        SCOPED_TRACE(k);
        // The slowest comes first: k = 0 is packet 12 with 1'250, and k = 9 is packet 3 with 300 +
        // 50 = 350.
        EXPECT_EQ(audio.slowest[k].total, 1'250u - 100 * k);
        const std::vector<std::pair<std::string, std::string>> key = {{"session_id", "5"},
                                                                      {"id", std::to_string(12 - k)}};
        EXPECT_EQ(audio.slowest[k].key, key) << "as the first step's record names them";
        ASSERT_EQ(audio.slowest[k].steps.size(), 3u);
        EXPECT_EQ(audio.slowest[k].steps.front().event, "audio_packet_received");
    }
}

TEST_F(ReportSinkTest, DurationsOfTheListedSlicesCountOpenAndUnmatchedApart) {
    // An end without a begin has no duration, so it may only raise the unmatched count.
    b_.emit<Event::media_demuxer_get_frame_end>(500, {.session_id = kMedia});  // never begun
    uint64_t t = 1'000;
    // The slices begin at 1'000, 2'000 and 3'000 and each closes before the next begins. Their
    // lengths are out of order, so the median of 200 is neither the first nor the last one added.
    for (uint64_t d : {100, 300, 200}) {
        b_.emit<Event::media_demuxer_get_frame_begin>(t, {.session_id = kMedia});
        b_.emit<Event::media_demuxer_get_frame_end>(t + d, {.session_id = kMedia});
        t += 1'000;
    }
    b_.emit<Event::media_channel_play>(t, {.session_id = kMedia});  // a slice, but not a listed one
    b_.emit<Event::media_channel_pause>(t + 10, {.session_id = kMedia});
    // Still open when the trace ends, so it counts as open and must not enter the closed durations
    // with a made-up end.
    b_.emit<Event::media_demuxer_get_frame_begin>(t + 20, {.session_id = kMedia});  // never ended
    const TraceReport r = gather();
    // One entry only: the slice between play and pause must not get one. The key pairs the slice
    // name with its stage, both as indices.
    ASSERT_EQ(r.durations.size(), 1u);
    const auto& [key, d] = *r.durations.begin();
    EXPECT_EQ(rules_->slice_names[key.first], "get_frame");
    EXPECT_EQ(rules_->stages[key.second], "media_demuxer");
    EXPECT_EQ(d.closed.count(), 3u);
    EXPECT_EQ(d.closed.min(), 100u);
    EXPECT_EQ(d.closed.max(), 300u);
    // A quantile may be off by 1/64 of the value, here 200 / 64 = 3.125, while the minimum and
    // maximum are exact.
    EXPECT_NEAR(static_cast<double>(d.closed.quantile(0.5)), 200, 200 / 64.0);
    EXPECT_EQ(d.open, 1u);
    EXPECT_EQ(d.unmatched, 1u);
    EXPECT_EQ(d.over_time.samples(), 3u);
}

TEST_F(ReportSinkTest, UndecodableOccurrencesAndLibraryMessagesAreKept) {
    b_.emit<Event::audio_flush>(1'000, {.session_id = kMirror});
    const uint8_t short_payload[] = {7};
    // One byte is too short for the payload, so this occurrence is known by name but cannot be
    // decoded, unlike the proper audio_flush before it.
    b_.write_named("/castrelay/audio_flush", 2'000, short_payload);
    // The id is set aside but never given a name in the trace, so both occurrences below can only
    // be shown by their number.
    b_.reserve_id(99);
    b_.write_unannounced(99, 3'000, short_payload);
    b_.write_unannounced(99, 4'000, short_payload);
    const TraceReport r = gather();
    EXPECT_EQ(r.occurrences, 4u);
    // One payload that does not decode and two occurrences of the unknown id; all three still
    // count in the total of 4 and in the time range.
    EXPECT_EQ(r.without_data, 3u);
    EXPECT_EQ(r.first, 1'000u);
    EXPECT_EQ(r.last, 4'000u);
    std::string got;
    for (const Undecodable& u : r.undecodable) {
        got += u.reason + ": " + std::to_string(u.count);
        for (const auto& [name, n] : u.by_event) got += " " + name + "=" + std::to_string(n);
        got += "\n";
    }
    EXPECT_EQ(got,
              "payload does not decode: 1 /castrelay/audio_flush=1\n"
              "id never announced: 2 unknown id 99=2\n");
    // Messages are counted apart from occurrences: three of those have no data, yet there are two
    // messages.
    EXPECT_EQ(r.message_count, 2u);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_TRUE(r.messages.front().error);
    EXPECT_NE(r.messages.front().text.find("99"), std::string::npos) << r.messages.front().text;
    // The rows of the summary's table, as --stats counts them.
    std::string rows;
    // Each row gives the label, all occurrences and those without data. The flush event therefore
    // reads "2 1", since one of its two did decode.
    for (const EventCount& e : r.events) {
        rows += e.label + " " + std::to_string(e.count) + " " + std::to_string(e.without_data) + "\n";
    }
    EXPECT_EQ(rows, "/castrelay/audio_flush 2 1\n(unknown id 99) 2 2\n");
}

TEST_F(ReportSinkTest, SessionsPastThePlottedLimitAreCountedNotPlotted) {
    b_.emit<Event::headroom_watcher_delay_changed>(1'000, {.session_id = kMirror, .playback_delay_us = 10});
    b_.emit<Event::headroom_watcher_delay_changed>(2'000, {.session_id = kMedia, .playback_delay_us = 20});
    ReportLimits limits;
    // Leaves room for one plotted session, which goes to the mirroring session because the other
    // one comes later.
    limits.plotted_sessions = 1;
    const TraceReport r = gather(limits);
    EXPECT_TRUE(process_of(r, kMirror).plotted);
    EXPECT_EQ(process_of(r, kMirror).counters.size(), 1u);
    EXPECT_FALSE(process_of(r, kMedia).plotted);
    // Beyond the limit no counter series is kept, but the process still exists and its occurrences
    // are still counted.
    EXPECT_TRUE(process_of(r, kMedia).counters.empty());
    EXPECT_EQ(process_of(r, kMedia).occurrences, 1u);
    EXPECT_EQ(r.sessions_not_plotted, 1u);
}

TEST_F(ReportSinkTest, ThePageKeepsTheFiguresInsideTheirScriptElement) {
    // The event name holds a closing script tag, a new script and the start of an html comment,
    // each of which would change how the page is parsed if it were written as it stands.
    b_.write_named("/castrelay/</script><script>alert(1)</script><!--", 1'000, {});
    const TraceReport r = gather();
    std::string page;
    output::TextBuffer out = output::TextBuffer::to_string(&page);
    write_page(out, {&r, &r}, "qm-json test");
    // The text may still sit in the buffer; page is complete only after the flush.
    out.flush();
    const std::string open = "<script type=\"application/json\" id=\"qm-figures\">";
    const size_t from = page.find(open);
    ASSERT_NE(from, std::string::npos);
    // Finds the first closing tag after the figures begin. If the event name were written raw, its
    // own tag would be found here and the figures would be cut short.
    const size_t to = page.find("</script>", from);
    const std::string figures = page.substr(from + open.size(), to - from - open.size());
    // No '<' at all may appear, which rules out the start of a html comment as well as any tag.
    EXPECT_EQ(figures.find('<'), std::string::npos);
    const nlohmann::json doc = nlohmann::json::parse(figures);
    ASSERT_EQ(doc["traces"].size(), 2u);
    // Parsing gives back the exact name, so the characters were escaped and not dropped.
    EXPECT_EQ(doc["traces"][0]["events"][0][0], "/castrelay/</script><script>alert(1)</script><!--");
    EXPECT_EQ(doc["generator"], "qm-json test");
}

// Whatever text reaches the figures unescaped (a reason, a fact) comes out
// as valid UTF-8 instead of stopping the page.
TEST(ReportJson, TextThatIsNotUtf8BecomesReplacementCharacters) {
    TraceReport r;
    r.label = "t.qmtb";
    // \xff never occurs in UTF-8, so this one byte becomes one replacement character.
    r.undecodable.emplace_back().reason = "bad \xff";
    // \xc3 opens a two-byte sequence that the end of the string cuts off. The parser rejects
    // invalid UTF-8, so getting past this line already shows that the output is valid.
    const nlohmann::json doc = nlohmann::json::parse(report_json({&r}, "qm-json \xc3"));
    EXPECT_EQ(doc["traces"][0]["undecodable"][0]["reason"], "bad \xef\xbf\xbd");
    EXPECT_EQ(doc["generator"], "qm-json \xef\xbf\xbd");
}

}  // namespace
}  // namespace qm::json::formats::html
