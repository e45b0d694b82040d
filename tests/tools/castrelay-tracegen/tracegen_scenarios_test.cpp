// castrelay-tracegen's scenarios, fleets and damage, measured as an analyst
// would: from the JSON Lines qm-json makes of the traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tool_runner.h"

namespace {

using qm::test::quote;
using qm::test::read_file;
using qm::test::run_tool;

constexpr uint64_t kStall = 20'000'000;  // longer than any decoder update that did not stall

// What a trace shows.
struct Facts {
    size_t occurrences = 0;
    bool time_rises = true;
    uint64_t span_ns = 0, longest_gap_ns = 0;
    std::map<std::string, size_t> count;  // by event name without the provider
    double audio_loss = 0;                // the worst session's share of audio ids never received
    size_t reordered = 0;                 // audio packets received after a later one
    // Filled in the order in which the updates end, in nanoseconds; stalls and longest_update are
    // computed from it on demand.
    std::vector<uint64_t> updates;        // decoder update durations
    size_t longest_drop_burst = 0;        // mirrored frames dropped one after another
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> sessions;  // created, destroyed
    bool sessions_bracketed = true;  // each session's first occurrence is its creation, its last its end
    std::set<uint64_t> device_ids;
    std::vector<int64_t> headroom_delays;
    size_t buffering = 0;  // the media player's buffering states

    size_t stalls() const {
        // The comparison is strict: an update of exactly 20 ms is not a stall.
        return static_cast<size_t>(
            std::count_if(updates.begin(), updates.end(), [](uint64_t u) { return u > kStall; }));
    }
    uint64_t longest_update() const {
        return updates.empty() ? 0 : *std::max_element(updates.begin(), updates.end());
    }
    size_t n(const std::string& name) const {
        // Uses find because the map is const here and operator[] would insert. An event that did
        // not occur counts as 0, so checks can ask for absent names.
        const auto it = count.find(name);
        return it == count.end() ? 0 : it->second;
    }
};

// The number after `key` in line, or none.
std::optional<uint64_t> number_after(std::string_view line, std::string_view key) {
    const size_t at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    // The 24 characters hold the longest 64-bit number, which has 20 digits, and stoull stops at
    // the first character after it. The key must match the spacing of the JSON text, and stoull
    // throws if no number follows.
    return std::stoull(std::string(line.substr(at + key.size(), 24)));
}

// Each line's name, time and session are read off its text; only the few
// kinds whose fields count are parsed, so that this stays quick.
Facts facts_of(const std::string& jsonl) {
    static const std::set<std::string> kParsed = {
        "audio_packet_received",   "video_decoder_update_begin",     "video_decoder_update_end",
        "network_session_created", "headroom_watcher_delay_changed", "media_player_media_state_changed"};
    Facts f;
    std::istringstream in(jsonl);
    std::string line;
    uint64_t first = 0, last = 0;
    std::map<uint64_t, std::vector<int64_t>> audio_ids;
    std::map<uint64_t, uint64_t> update_begin;
    size_t burst = 0;
    while (std::getline(in, line)) {
        std::string name;  // without the provider
        if (line.starts_with("{\"name\": \"")) {
            // The opening text is 10 characters long, so the name starts there and runs to the
            // next quote. A name such as "provider/audio_flush" becomes "audio_flush"; without a
            // slash, rfind gives npos, adding 1 wraps to 0 and the whole name is kept.
            const std::string full = line.substr(10, line.find('"', 10) - 10);
            name = full.substr(full.rfind('/') + 1);
        }
        // A line without a timestamp makes value() throw, which fails the test instead of counting
        // the line with a made-up time.
        const uint64_t t = number_after(line, "\"timestamp\": ").value();
        if (f.occurrences++ == 0) first = t;
        f.time_rises = f.time_rises && t >= last;
        // The first line has no predecessor; measured against the initial 0, its gap would be its
        // whole timestamp. This has to run before last is updated.
        if (f.occurrences > 1) f.longest_gap_ns = std::max(f.longest_gap_ns, t - last);
        last = t;
        ++f.count[name];
        if (const auto s = number_after(line, "\"session_id\": "); s && f.sessions.count(*s) != 0) {
            // An end time of 0 means the session is still open. The test comes before the end is
            // set, so the destroying line passes, while a later line of that session, or a second
            // destruction, clears the flag.
            f.sessions_bracketed = f.sessions_bracketed && f.sessions[*s].second == 0;
            if (name == "network_session_destroyed") f.sessions[*s].second = t;
        }
        // Unparsed kinds leave here. A dropped frame lengthens the current burst and a displayed
        // one ends it; other events in between do not break it, so drop, other event, drop counts
        // as 2.
        if (kParsed.count(name) == 0) {
            if (name == "video_stream_frame_dropped")
                f.longest_drop_burst = std::max(f.longest_drop_burst, ++burst);
            if (name == "video_stream_frame_displayed") burst = 0;
            continue;
        }
        const nlohmann::json d = nlohmann::json::parse(line)["data"];
        if (name == "network_session_created") {
            // A second creation of the same session id clears the flag. The entry is made after
            // this test, since making it first would let each creation look like a repeat.
            f.sessions_bracketed = f.sessions_bracketed && f.sessions.count(d["session_id"]) == 0;
            f.sessions[d["session_id"]] = {t, 0};
            f.device_ids.insert(d["device_id"].get<uint64_t>());
        }
        if (name == "audio_packet_received")
            audio_ids[d["packet"]["session_id"]].push_back(d["packet"]["id"]);
        if (name == "video_decoder_update_begin") update_begin[d["session_id"]] = t;
        // Pairs the end with the latest beginning in the same session, so updates of different
        // sessions may interleave. An end with no earlier beginning makes at() throw.
        if (name == "video_decoder_update_end") f.updates.push_back(t - update_begin.at(d["session_id"]));
        if (name == "headroom_watcher_delay_changed") f.headroom_delays.push_back(d["playback_delay_us"]);
        if (name == "media_player_media_state_changed" && d["state"] == 4) ++f.buffering;
    }
    f.span_ns = last - first;
    for (const auto& [session, ids] : audio_ids) {
        const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
        const std::set<int64_t> distinct(ids.begin(), ids.end());
        // Loss is judged from the gaps between the lowest and highest id received: ids 10, 11, 13
        // and 14 are 4 of 5, a loss of 0.2. The set keeps duplicates from hiding a gap, and
        // packets lost before the first or after the last received one cannot be seen this way.
        f.audio_loss = std::max(
            f.audio_loss, 1.0 - static_cast<double>(distinct.size()) / static_cast<double>(*hi - *lo + 1));
        int64_t highest = 0;
        for (int64_t id : ids) {
            // Compares each id with the highest so far, not with its neighbour: 1, 4, 2, 3 counts
            // two late packets, although 3 does come after 2.
            f.reordered += id < highest ? 1 : 0;
            highest = std::max(highest, id);
        }
    }
    // Needs the whole trace to be read, since a session whose end time is still 0 was never
    // destroyed.
    for (const auto& [session, span] : f.sessions)
        f.sessions_bracketed = f.sessions_bracketed && span.second != 0;
    return f;
}

class TracegenRun : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = qm::test::scratch_dir(); }
    // Returns the run without judging its status, because some tests expect a failure. Paths in
    // args must be quoted by the caller.
    qm::test::ToolRun tracegen(const std::string& args) { return run_tool(QM_TRACEGEN_EXE, args, dir_); }
    // The trace's JSON Lines; qm-json must read it without a word.
    std::string jsonl(const std::string& trace) {
        const qm::test::ToolRun r = run_tool(QM_JSON_EXE, "-j 2 " + quote(trace), dir_);
        // These are EXPECT checks, so the output is returned even when the run failed and the
        // caller goes on with it. Tests that damage a trace call qm-json directly instead.
        EXPECT_EQ(r.status, 0) << trace;
        EXPECT_EQ(r.err, "") << trace;
        return r.out;
    }
    std::string dir_;
};

struct ScenarioCase {
    const char* name;
    const char* args;  // shorter than the scenario's own duration where its story still shows
    uint64_t digest;   // of the trace's bytes: the same on every machine
    std::function<void(const Facts&)> check;  // the scenario's defining property
};

uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    // FNV-1a: each byte is mixed in by exclusive or before the multiplication, which wraps at 64
    // bits. The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
    // would make the digest depend on the machine.
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would show
// the raw bytes of the struct.
void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

class ScenarioTest : public TracegenRun, public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(ScenarioTest, ShowsItsStoryReadsCleanlyAndComesBackTheSame) {
    const std::string trace = dir_ + "/t.qmtb", again = dir_ + "/again.qmtb", other = dir_ + "/other.qmtb";
    const std::string args = std::string("--scenario ") + GetParam().name + " " + GetParam().args + " -o ";
    ASSERT_EQ(tracegen(args + quote(trace)).status, 0);
    ASSERT_EQ(tracegen(args + quote(again)).status, 0);
    // A different seed must give different bytes, which shows that the equality of the first two
    // traces comes from the seed and not from an output that ignores it.
    ASSERT_EQ(tracegen("--seed 2 " + args + quote(other)).status, 0);
    EXPECT_EQ(read_file(trace), read_file(again));
    EXPECT_NE(read_file(trace), read_file(other));
    EXPECT_EQ(fnv1a(read_file(trace)), GetParam().digest)
        << std::hex << "the trace's digest is now 0x" << fnv1a(read_file(trace))
        << ": if the device model changed on purpose, put that here";

    const std::string text = jsonl(trace);
    const Facts f = facts_of(text);
    EXPECT_TRUE(f.time_rises);
    EXPECT_TRUE(f.sessions_bracketed);
    EXPECT_FALSE(f.sessions.empty());
    EXPECT_EQ(f.device_ids.size(), 1u);
    GetParam().check(f);

    // Through JSON Lines and back, the same lines.
    qm::test::write_file(dir_ + "/t.jsonl", text);
    // The second trace is overwritten here, after its comparison with the first is done. The check
    // compares the JSON Lines of both traces, not their bytes.
    const qm::test::ToolRun r = tracegen("--from-jsonl " + quote(dir_ + "/t.jsonl") + " -o " + quote(again));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonl(again), text);
}

const ScenarioCase kScenarios[] = {
    {"healthy", "--duration 5s", 0xfcd148c3c7caaa33ull,
     [](const Facts& f) {
         EXPECT_EQ(f.audio_loss, 0.0);
         EXPECT_EQ(f.reordered, 0u);
         EXPECT_EQ(f.n("audio_sink_write_silence"), 0u);
         EXPECT_EQ(f.n("video_stream_frame_dropped") + f.n("media_video_sink_frame_dropped"), 0u);
         // In whole nanoseconds this allows at most 15 ms, which is also below the stall limit.
         EXPECT_LT(f.longest_update(), 15'000'001u);
         // Five full seconds at 30 frames would be 150 updates, so the bound leaves room for about
         // a second without video.
         EXPECT_GT(f.updates.size(), 120u);  // 30 frames a second for about five seconds
         EXPECT_EQ(f.buffering, 0u);
     }},
    {"lossy-network", "--duration 5s", 0x7a4d4da0ae8dc2baull,
     [](const Facts& f) {
         // Accepts a loss between 3 and 7 percent, since five seconds hold too few packets for the
         // share to settle exactly.
         EXPECT_NEAR(f.audio_loss, 0.05, 0.02);
         EXPECT_GE(f.reordered, 5u);
         EXPECT_GT(f.n("audio_sink_write_silence"), 0u);
     }},
    {"decoder-stall", "--duration 5s", 0xf68c56ac716a3d1aull,
     [](const Facts& f) {
         EXPECT_GE(f.stalls(), 3u);
         EXPECT_GE(f.longest_drop_burst, 2u);
         EXPECT_EQ(f.audio_loss, 0.0);
     }},
    {"seek-storm", "", 0x75f4b5c9ce695ec8ull,
     [](const Facts& f) {
         EXPECT_GE(f.n("media_channel_seek"), 5u);
         EXPECT_GE(f.n("audio_flush"), 5u);
         EXPECT_EQ(f.n("media_video_stream_seek_begin"), f.n("media_video_stream_seek_end"));
         EXPECT_EQ(f.n("media_video_stream_begin_reset"), f.n("media_video_stream_reset_completed"));
     }},
    {"buffering", "--duration 15s", 0xbdc25ac1dd54b716ull,
     [](const Facts& f) {
         EXPECT_GE(f.buffering, 1u);
         EXPECT_GT(f.n("media_audio_queue_push_silence"), 0u);
         EXPECT_GT(f.n("audio_sink_write_silence"), 0u);
         // The delay grows, then shrinks again.
         const auto peak = std::max_element(f.headroom_delays.begin(), f.headroom_delays.end());
         // Stops the check before the iterator is dereferenced if the trace held no delay at all.
         // ASSERT leaves just this lambda, not the test that called it.
         ASSERT_NE(peak, f.headroom_delays.end());
         EXPECT_GT(*peak, 120'000);
         // Searches from the peak onwards, so a low delay at the start does not count: 80, 150,
         // 100 passes and 80, 100, 150 does not.
         EXPECT_LT(*std::min_element(peak, f.headroom_delays.end()), *peak);
     }},
    {"multi-session", "--duration 10s", 0xcd6e2beb8c394c4dull,
     [](const Facts& f) {
         ASSERT_EQ(f.sessions.size(), 3u);
         EXPECT_EQ(f.n("media_channel_load_media"), 3u);
         bool overlap = false, after = false;
         for (const auto& [a, x] : f.sessions) {
             for (const auto& [b, y] : f.sessions) {
                 if (a == b) continue;
                 // The loops see each pair in both orders, so it is enough to test for x starting
                 // first. Sessions at 0 to 4, 3 to 6 and 8 to 10 would satisfy both conditions:
                 // the second starts during the first, and the third after it ended.
                 overlap = overlap || (x.first < y.first && y.first < x.second);
                 after = after || x.second < y.first;
             }
         }
         EXPECT_TRUE(overlap);
         EXPECT_TRUE(after);
     }},
    {"long-idle", "--duration 40min", 0x4858a944632563cbull,
     [](const Facts& f) {
         // Forty minutes are 2,400 seconds, and one silence must last at least 60 of them. The
         // last check then bounds the average at under 10 occurrences a second.
         EXPECT_GE(f.span_ns, 2400'000'000'000u);
         EXPECT_GE(f.longest_gap_ns, 60'000'000'000u);
         EXPECT_LT(static_cast<double>(f.occurrences) / static_cast<double>(f.span_ns / 1'000'000'000), 10.0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioTest, ::testing::ValuesIn(kScenarios), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts letters, digits and underscores in a parameter's name, so "lossy-network"
    // has to become "lossy_network".
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST_F(TracegenRun, ExplicitKnobsOverrideTheScenario) {
    struct Case {
        std::string args;
        std::function<void(const Facts&)> check;
    };
    const Case cases[] = {
        {"--scenario decoder-stall --stall-probability 0", [](const Facts& f) { EXPECT_EQ(f.stalls(), 0u); }},
        {"--scenario healthy --stall-probability 0.1 --stall-length 50ms",
         [](const Facts& f) { EXPECT_GT(f.stalls(), 10u); }},
        {"--scenario healthy --sessions 2 --media-items 0 --duration 3s",
         [](const Facts& f) {
             EXPECT_EQ(f.sessions.size(), 2u);
             EXPECT_EQ(f.n("media_channel_load_media"), 0u);
             // Leaves 0.1 seconds beyond the requested 3, so a trace may run slightly over its
             // duration.
             EXPECT_LT(f.span_ns, 3'100'000'000u);
         }},
        {"--scenario healthy --device-id 42 --frame-rate 60 --duration 2s",
         [](const Facts& f) {
             EXPECT_EQ(f.device_ids, std::set<uint64_t>{42});
             // Expects 102 updates, give or take 6: 60 a second for about 1.7 of the 2 seconds, as
             // the video does not fill the whole trace.
             EXPECT_NEAR(static_cast<double>(f.updates.size()), 60.0 * 1.7, 6.0);
         }},
        {"--scenario healthy --loss 0.2 --jitter none --duration 5s",
         [](const Facts& f) { EXPECT_NEAR(f.audio_loss, 0.2, 0.05); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string trace = dir_ + "/t.qmtb";
        ASSERT_EQ(tracegen(c.args + " -o " + quote(trace)).status, 0);
        c.check(facts_of(jsonl(trace)));
    }
}

TEST_F(TracegenRun, EventsCutTheTraceAtExactlyThatMany) {
    // Fewer than the scenario's duration holds, more, and one.
    for (const std::string args : {"--scenario healthy --events 700", "--scenario healthy --events 15000",
                                   "--scenario long-idle --events 1"}) {
        SCOPED_TRACE(args);
        const std::string trace = dir_ + "/t.qmtb";
        ASSERT_EQ(tracegen(args + " -o " + quote(trace)).status, 0);
        const Facts f = facts_of(jsonl(trace));
        // Takes the expected number from the end of the arguments, so --events must stay last in
        // each case: "--events 700" gives 700.
        EXPECT_EQ(f.occurrences, std::stoul(args.substr(args.rfind(' ') + 1)));
    }
}

TEST_F(TracegenRun, AFleetHoldsTheMixAndWhatFleetJsonSaysOfEachTrace) {
    const std::string fleet = dir_ + "/fleet";
    const qm::test::ToolRun r = tracegen("--fleet 10 --seed 5 -o " + quote(fleet));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const nlohmann::json index = nlohmann::json::parse(read_file(fleet + "/fleet.json"));
    ASSERT_EQ(index["traces"].size(), 10u);
    std::map<std::string, int> mix;
    std::set<uint64_t> devices;
    for (const nlohmann::json& t : index["traces"]) {
        SCOPED_TRACE(t["file"].get<std::string>());
        ++mix[t["scenario"]];
        devices.insert(t["device_id"].get<uint64_t>());
        // The index states what the generator put into the trace. Each figure is compared with one
        // counted independently from the JSON Lines, so a mismatch can lie on either side.
        const nlohmann::json& truth = t["truth"];
        const Facts f = facts_of(jsonl(fleet + "/" + t["file"].get<std::string>()));
        EXPECT_EQ(f.device_ids, std::set<uint64_t>{t["device_id"].get<uint64_t>()});
        EXPECT_EQ(f.occurrences, truth["events"]);
        // Lost packets leave no received event, so the trace should hold the difference: 1,000
        // sent and 30 lost make 970.
        EXPECT_EQ(f.n("audio_packet_received"),
                  truth["audio_packets_sent"].get<size_t>() - truth["audio_packets_lost"].get<size_t>());
        EXPECT_EQ(f.n("audio_sink_write_silence"), truth["underruns"]);
        EXPECT_EQ(f.n("video_stream_frame_dropped") + f.n("media_video_sink_frame_dropped"),
                  truth["frames_dropped"]);
        EXPECT_EQ(f.stalls(), truth["decoder_stalls"]);
        EXPECT_EQ(f.longest_update(), truth["longest_update_ns"]);
        EXPECT_EQ(f.n("media_channel_seek"), truth["seeks"]);
        EXPECT_EQ(f.n("audio_flush"), truth["flushes"]);
        EXPECT_EQ(f.buffering, truth["buffering_episodes"]);
        EXPECT_EQ(f.longest_gap_ns, truth["longest_gap_ns"]);
        EXPECT_EQ(*std::max_element(f.headroom_delays.begin(), f.headroom_delays.end()),
                  truth["max_playback_delay_us"]);
        if (t["scenario"] == "decoder-stall") {
            EXPECT_GT(truth["decoder_stalls"].get<int>(), 0);
        }
    }
    // The counts add up to the 10 traces asked for. Comparing whole maps also catches a scenario
    // that should not be there, which looking up each expected name would miss.
    EXPECT_EQ(mix, (std::map<std::string, int>{{"buffering", 1},
                                               {"decoder-stall", 1},
                                               {"healthy", 4},
                                               {"lossy-network", 1},
                                               {"long-idle", 1},
                                               {"multi-session", 1},
                                               {"seek-storm", 1}}));
    EXPECT_EQ(devices.size(), 10u);

    // The command fleet.json gives writes the trace again.
    const nlohmann::json& first = index["traces"][0];
    std::string args;
    // Each argument is quoted on its own, so one that contains spaces stays whole. The output path
    // is added afterwards, which sends the repeat to a new file and leaves the fleet's own trace
    // for the comparison.
    for (const nlohmann::json& a : first["command"]) args += quote(a.get<std::string>()) + " ";
    ASSERT_EQ(tracegen(args + "-o " + quote(dir_ + "/again.qmtb")).status, 0);
    EXPECT_EQ(read_file(dir_ + "/again.qmtb"), read_file(fleet + "/" + first["file"].get<std::string>()));

    // A fleet goes into a folder only.
    qm::test::write_file(dir_ + "/file", "x");
    const qm::test::ToolRun not_dir = tracegen("--fleet 2 -o " + quote(dir_ + "/file"));
    EXPECT_EQ(not_dir.status, 73);
    EXPECT_EQ(not_dir.err, "castrelay-tracegen: cannot create " + dir_ + "/file: Not a directory\n");
}

TEST_F(TracegenRun, EachDamageGivesTheFaultItPromises) {
    struct Case {
        std::string args;
        int status;
        std::string err;         // a part of qm-json's message
        std::string line_error;  // what damaged lines say
    };
    // Offset 8 is the end of the header and so a record boundary. The cut keeps one byte more, 9
    // in all, and so the message speaks of a record at offset 8 with 1 byte left.
    const Case cases[] = {
        {"--damage truncate", 65, "truncated ", ""},
        {"--damage truncate --damage-offset 8", 65,
         "truncated id record at offset 8: 7 header bytes needed, 1 left", ""},
        {"--damage garbage-tail", 65, "unknown record kind", ""},
        {"--damage unknown-ids --damage-rate 0.05", 0, "data problem", "id never announced"},
        {"--damage bad-payloads --damage-rate 0.05", 0, "", "payload does not decode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string trace = dir_ + "/t.qmtb", again = dir_ + "/again.qmtb";
        const std::string args = "--scenario healthy --duration 2s " + c.args + " -o ";
        ASSERT_EQ(tracegen(args + quote(trace)).status, 0);
        ASSERT_EQ(tracegen(args + quote(again)).status, 0);
        // The places and contents of the damage must repeat as well, not just the trace beneath
        // it.
        EXPECT_EQ(read_file(trace), read_file(again));
        const qm::test::ToolRun r = run_tool(QM_JSON_EXE, quote(trace), dir_);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.line_error.empty()) continue;
        size_t damaged = 0, lines = 0;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line); ++lines) {
            damaged += line.find("\"error\": \"" + c.line_error + "\"") != std::string::npos ? 1 : 0;
        }
        // At a rate of 0.05, between 3 and 7 percent of the lines must carry the error: for 2,000
        // lines, 60 to 140. The bounds scale with the line count, so the duration can change
        // without new numbers here.
        EXPECT_NEAR(static_cast<double>(damaged), 0.05 * static_cast<double>(lines),
                    0.02 * static_cast<double>(lines));
    }
}

}  // namespace
