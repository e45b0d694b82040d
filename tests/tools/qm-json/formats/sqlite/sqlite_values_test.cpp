// Figures from the database that cannot mislead: a float's NaN is NULL with
// a marker, so that aggregates pass it over and never return text; every
// step of a journey carries what the journey follows; a clock that goes back
// gets the index by time that seq order no longer gives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "castrelay-tracegen/trace_builder.h"
#include "castrelay_encoders.h"
#include "sqlite_database.h"
#include "tool_runner.h"
#include "trace_file/trace_writer.h"

namespace qm::test {
namespace {

using castrelay::tracegen::Event;
using castrelay::tracegen::TraceBuilder;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class SqliteValuesTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = scratch_dir(); }

    // The database of the trace that `write` makes.
    template <class Write>
    std::string convert(const Write& write, const std::string& name = "t") {
        trace::TraceWriter w;
        w.write_header();
        TraceBuilder b(w);
        write(b);
        const std::string trace = dir_ + "/" + name + ".qmtb", db = dir_ + "/" + name + ".db";
        write_file(trace, std::string(w.bytes().begin(), w.bytes().end()));
        const ToolRun r = run_tool(QM_JSON_EXE, "-q -f sqlite -o " + quote(db) + " " + quote(trace), dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        return db;
    }

    std::string dir_;
};

TEST_F(SqliteValuesTest, AggregatesPassNaNOverAndNeverReturnText) {
    struct Case {
        const char* name;
        std::vector<double> volumes;
        double avg, max;  // what avg() and max() give
        int64_t counted, nans;
    };
    const Case cases[] = {
        {"numbers only", {0.5, 1.5}, 1.0, 1.5, 2, 0},
        {"a NaN among them", {0.5, kNaN, 1.5}, 1.0, 1.5, 2, 1},
        {"a NaN first and last", {kNaN, 0.25, 0.75, kNaN}, 0.5, 0.75, 2, 2},
        {"an infinity counts", {0.5, kInf, kNaN}, kInf, kInf, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = convert([&](TraceBuilder& b) {
            uint64_t t = 1000;
            for (const double v : c.volumes) {
                b.emit<Event::audio_volume_changed>(t += 10,
                                                    {.session_id = 7, .volume = static_cast<float>(v)});
            }
        });
        const Database db(path);
        const auto rows = db.query(
            "SELECT avg(volume), typeof(max(volume)), max(volume), count(volume), sum(volume_nan), count(*) "
            "FROM audio_volume_changed");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0].d, c.avg);
        EXPECT_EQ(rows[0][1].s, "real");
        EXPECT_EQ(rows[0][2].d, c.max);
        EXPECT_EQ(rows[0][3].i, c.counted);
        EXPECT_EQ(rows[0][4].i, c.nans);
        EXPECT_EQ(rows[0][5].i, static_cast<int64_t>(c.volumes.size()));
        // Where the value is NULL the marker says whether it was a NaN.
        EXPECT_EQ(
            db.integer("SELECT count(*) FROM audio_volume_changed WHERE volume IS NULL AND volume_nan = 1"),
            c.nans);
        // The counter samples are the finite values.
        EXPECT_EQ(db.integer("SELECT count(*) FROM counters WHERE field = 'volume'"),
                  c.counted - (c.max == kInf ? 1 : 0));
    }
}

TEST_F(SqliteValuesTest, JourneysCarryWhatTheyFollowAndTheirSession) {
    const std::string path = convert([](TraceBuilder& b) {
        // Packet 42 of session 7 waits 5 ms in the reorder buffer, packet 43
        // 1 ms; frame 16667 of session 8 goes from the network to the decoder.
        b.emit<Event::audio_packet_received>(1000, {.packet = {.session_id = 7, .id = 42}});
        b.emit<Event::audio_packet_received>(2000, {.packet = {.session_id = 7, .id = 43}});
        b.emit<Event::audio_reorder_buffer_packet_received>(3000, {.session_id = 7, .id = 43});
        b.emit<Event::audio_reorder_buffer_packet_received>(5'001'000, {.session_id = 7, .id = 42});
        b.emit<Event::video_packet_received>(6'000'000, {.packet = {.session_id = 8, .timestamp_us = 16667}});
        b.emit<Event::video_decoder_packet_received>(6'500'000, {.session_id = 8, .timestamp_us = 16667});
    });
    const Database db(path);
    const auto rows = db.query(
        "SELECT journey, key, key_value, session_id, step, event FROM journeys ORDER BY trace, journey_id, "
        "step");
    const std::vector<std::vector<std::string>> expected = {
        {"audio_packet", R"({"session": 7, "id": 42})", "42", "7", "0", "audio_packet_received"},
        {"audio_packet", R"({"session": 7, "id": 42})", "42", "7", "1",
         "audio_reorder_buffer_packet_received"},
        {"audio_packet", R"({"session": 7, "id": 43})", "43", "7", "0", "audio_packet_received"},
        {"audio_packet", R"({"session": 7, "id": 43})", "43", "7", "1",
         "audio_reorder_buffer_packet_received"},
        {"video_frame", R"({"session": 8, "timestamp": 16667})", "16667", "8", "0", "video_packet_received"},
        {"video_frame", R"({"session": 8, "timestamp": 16667})", "16667", "8", "1",
         "video_decoder_packet_received"},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][0].s, expected[i][0]);
        EXPECT_EQ(rows[i][1].s, expected[i][1]);
        EXPECT_EQ(std::to_string(rows[i][2].i), expected[i][2]);
        EXPECT_EQ(std::to_string(rows[i][3].i), expected[i][3]);
        EXPECT_EQ(std::to_string(rows[i][4].i), expected[i][4]);
        EXPECT_EQ(rows[i][5].s, expected[i][5]);
    }
    // Which packet was slow, in one query.
    EXPECT_EQ(db.integer("SELECT key_value FROM journeys WHERE journey = 'audio_packet' "
                         "ORDER BY since_previous DESC LIMIT 1"),
              42);
    EXPECT_EQ(db.text("SELECT key_names FROM journey_kinds WHERE name = 'audio_packet'"),
              R"(["session", "id"])");
}

// seq order is time order while the clock only grows: no index repeats it.
TEST_F(SqliteValuesTest, AnIndexByTimeOnlyForAClockThatGoesBack) {
    for (const bool back : {false, true}) {
        SCOPED_TRACE(back ? "the clock goes back" : "the clock only grows");
        const std::string path = convert(
            [&](TraceBuilder& b) {
                for (uint64_t t : {1000, 2000, 3000}) {
                    b.emit<Event::network_session_destroyed>(back && t == 2000 ? 500 : t, {.session_id = 7});
                }
            },
            back ? "back" : "on");
        const Database db(path);
        EXPECT_EQ(db.integer("SELECT monotonic FROM traces"), back ? 0 : 1);
        EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
                             "'occurrences_by_time'"),
                  back ? 1 : 0);
        EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                             "'sqlite_autoindex%'"),
                  back ? 1 : 0);
    }
}

}  // namespace
}  // namespace qm::test
