// The timeline's rules and its limits, on a small purpose-built description:
// what happens when more slices, journeys or sessions are open than it keeps.
#include "qm-json/records/timeline.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qm-json/records/parsed_record.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::records {
namespace {

// Stages are numbered in the order listed, so a is 0 and b is 1 in the expected texts. Both stages
// can begin the slice 'work' but only a can end it, which leaves b's slices open until something
// else closes them. An event's journey key names the record's fields (sid, n) in the order of the
// journey's own key (session, n). The counter "inner.w" is a path into a nested object.
constexpr std::string_view kRules = R"({
  "format": 1, "provider": "p", "session_field": "sid",
  "stages": ["a", "b"],
  "journeys": [{"name": "packet", "key": ["session", "n"]}],
  "events": {
    "/p/a_begin": {"short_name": "a_begin", "stage": "a", "slice": {"name": "work", "role": "begin"}},
    "/p/a_end":   {"short_name": "a_end",   "stage": "a", "slice": {"name": "work", "role": "end"}},
    "/p/b_begin": {"short_name": "b_begin", "stage": "b", "slice": {"name": "work", "role": "begin"}},
    "/p/a_step":  {"short_name": "a_step",  "stage": "a", "journey": {"name": "packet", "key": ["sid", "n"]}},
    "/p/b_last":  {"short_name": "b_last",  "stage": "b",
                   "journey": {"name": "packet", "key": ["sid", "n"], "end": true}},
    "/p/level":   {"short_name": "level",   "stage": "b", "counters": ["v", "inner.w"]}
  }
})";

// Writes down what the timeline tells, one line per call, and any track
// whose index is not the one its thread was announced with.
class Recorder final : public TimelineListener {
  public:
    std::string text() const { return log_.str(); }

  private:
    // Gives a track its short form in the log without an operator for Track itself. It only holds
    // a reference, so it is made and used within one expression.
    struct At {
        const Track& t;
    };
    // Returns the track so that it can be used inside the logging expression. A wrong index is
    // written to the log and not reported on the spot, and the extra line then makes the
    // comparison with the expected text fail.
    const Track& checked(const Track& t) {
        if (t.index >= announced_.size() || announced_[t.index].first != t.process ||
            announced_[t.index].second != t.stage)
            log_ << "wrong index " << t.index << '\n';
        return t;
    }
    friend std::ostream& operator<<(std::ostream& os, At a) {
        // Written as process/stage, such as 1/0, with a dash in place of the stage for a track
        // that has none, such as 0/-.
        os << a.t.process << '/';
        if (a.t.stage == Track::kNoStage) return os << '-';
        return os << a.t.stage;
    }
    void process(uint32_t process, std::optional<uint64_t> session) override {
        log_ << "process " << process;
        if (session) log_ << " session " << *session;
        log_ << '\n';
    }
    void thread(const Track& t) override {
        // Indices count the threads in the order they are announced.
        if (t.index != announced_.size()) log_ << "thread index " << t.index << " out of order\n";
        // Added after the check, so the first thread must come with index 0, the second with 1,
        // and so on. checked() looks tracks up here.
        announced_.emplace_back(t.process, t.stage);
        log_ << "thread " << At{t} << '\n';
    }
    // Only whether there is a reason for being unmatched is logged, not its wording.
    void instant(const Track& t, const TimelinePoint& p, std::string_view unmatched) override {
        log_ << "instant " << At{checked(t)} << " #" << p.seq << ' ' << p.name
             << (unmatched.empty() ? "" : " unmatched") << '\n';
    }
    // A slice arrives here once it is closed, so its line stands where it ended and not where it
    // began. A matched one shows both sequence numbers; one without an end shows why it was
    // closed.
    void slice(const SliceSpan& s) override {
        log_ << "slice " << At{checked(s.track)} << " #" << s.begin.seq << '-';
        if (s.end) {
            log_ << '#' << s.end->seq;
        } else {
            log_ << s.open_reason;
        }
        log_ << " until " << s.end_timestamp << '\n';
    }
    void counter(const Track& t, const TimelinePoint& p, std::string_view field, const Number& v) override {
        log_ << "counter " << At{checked(t)} << " #" << p.seq << ' ' << field << '=' << v.text() << '\n';
    }
    void journey_step(const Track& t, const TimelinePoint& p, const JourneyPoint& j) override {
        log_ << "step " << At{checked(t)} << " #" << p.seq << " journey " << j.id << " step " << j.step
             << (j.last ? " last" : "");
        // Step 0 has no step before it, so previous_timestamp is read only from step 1 on.
        if (j.step > 0) log_ << " after " << p.timestamp - j.previous_timestamp;
        log_ << '\n';
    }
    void undecoded(const Track& t, const TimelinePoint& p) override {
        log_ << "undecoded " << At{checked(t)} << " #" << p.seq << '\n';
    }

    std::ostringstream log_;
    std::vector<std::pair<uint32_t, size_t>> announced_;  // by index: process and stage
};

class TimelineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rules_.parse(kRules, "rules", &error)) << error;
    }

    // Feeds (name, record) pairs at timestamps 10, 20, 30, ...
    std::string run(std::initializer_list<std::pair<const char*, const char*>> occurrences,
                    TimelineLimits limits = {}) {
        Recorder recorder;
        Timeline timeline(&rules_, recorder, limits);
        uint64_t seq = 0;
        ParsedRecord record;
        for (const auto& [name, json] : occurrences) {
            // Sequence numbers start at 0 and timestamps at 10, so #3 is at 40. An event that the
            // rules do not know is passed on with a null rule.
            timeline.decoded(seq, name, rules_.find(name), (seq + 1) * 10, json, record.parse(json));
            ++seq;
        }
        // Slices still open are told here, so the log must be read after this call.
        timeline.finish();
        return recorder.text();
    }

    TimelineRules rules_;
};

// With room for two, the third begin (#2, at 30) closes the oldest slice, #0, with the limit as
// the reason. The a_end at 40 then finds nothing to end and becomes an unmatched instant. It does
// not end #1, which has the same slice name and session but belongs to stage b. The two slices
// that remain are closed by finish() at the last timestamp, 40.
TEST_F(TimelineTest, TooManyOpenSlicesCloseTheOldestStage) {
    EXPECT_EQ(run({{"/p/a_begin", R"({"sid": 1})"},
                   {"/p/b_begin", R"({"sid": 1})"},
                   {"/p/b_begin", R"({"sid": 2})"},
                   {"/p/a_end", R"({"sid": 1})"}},
                  {.open_slices = 2}),
              "process 1 session 1\n"
              "thread 1/0\n"
              "thread 1/1\n"
              "process 2 session 2\n"
              "thread 2/1\n"
              "slice 1/0 #0-too many slices open at once until 30\n"
              "instant 1/0 #3 a_end unmatched\n"
              "slice 1/1 #1-still open when the trace ended until 40\n"
              "slice 2/1 #2-still open when the trace ended until 40\n");
}

// With room for one journey, n=6 (journey 2) pushes out n=5. The b_last for n=5 therefore starts
// journey 3 and ends it in the same step, so it takes no room: #3 still finds journey 2 and comes
// 40 - 20 = 20 after its first step. Ids are not reused, so n=6 after its end is journey 4, and
// n=-6 is a different key and becomes journey 5. The record without n is a plain instant.
TEST_F(TimelineTest, JourneysAreForgottenOldestFirstAndEndAtTheirLastStep) {
    EXPECT_EQ(run({{"/p/a_step", R"({"sid": 1, "n": 5})"},
                   {"/p/a_step", R"({"sid": 1, "n": 6})"},  // forgets n=5
                   {"/p/b_last", R"({"sid": 1, "n": 5})"},  // so this one starts anew
                   {"/p/b_last", R"({"sid": 1, "n": 6})"},
                   {"/p/a_step", R"({"sid": 1, "n": 6})"},  // after the end: a new journey
                   {"/p/a_step", R"({"sid": 1, "n": -6})"},
                   {"/p/a_step", R"({"sid": 1})"}},  // no key: nothing to follow
                  {.journeys = 1}),
              "process 1 session 1\n"
              "thread 1/0\n"
              "step 1/0 #0 journey 1 step 0\n"
              "step 1/0 #1 journey 2 step 0\n"
              "thread 1/1\n"
              "step 1/1 #2 journey 3 step 0 last\n"
              "step 1/1 #3 journey 2 step 1 last after 20\n"
              "step 1/0 #4 journey 4 step 0\n"
              "step 1/0 #5 journey 5 step 0\n"
              "instant 1/0 #6 a_step\n");
}

// Session 7 takes the only process of its own. Sessions 8 and 9 share process 2, which is
// announced without a session, and the record without a sid goes to process 0. The event without a
// rule goes there too, despite its sid of 7, with no stage and under its full name.
TEST_F(TimelineTest, SessionsPastTheLimitShareOneProcess) {
    // Each level event gives its counters first and then its instant. A counter whose field is
    // absent is left out, and so is one that holds the text "NaN". The largest u64 must keep all
    // its digits, which it would lose as a double.
    EXPECT_EQ(run({{"/p/level", R"({"sid": 7, "v": 1.5, "inner": {"w": -3}})"},
                   {"/p/level", R"({"sid": 8, "v": 18446744073709551615})"},
                   {"/p/level", R"({"sid": 9, "v": "NaN"})"},
                   {"/p/level", R"({"v": 2})"},
                   {"/p/unknown", R"({"sid": 7})"}},
                  {.processes = 1}),
              "process 1 session 7\n"
              "thread 1/1\n"
              "counter 1/1 #0 v=1.5\n"
              "counter 1/1 #0 inner.w=-3\n"
              "instant 1/1 #0 level\n"
              "process 2\n"
              "thread 2/1\n"
              "counter 2/1 #1 v=18446744073709551615\n"
              "instant 2/1 #1 level\n"
              "instant 2/1 #2 level\n"
              "process 0\n"
              "thread 0/1\n"
              "counter 0/1 #3 v=2\n"
              "instant 0/1 #3 level\n"
              "thread 0/-\n"
              "instant 0/- #4 /p/unknown\n");
}

TEST(TimelineRulesTest, BadDescriptionsNameTheProblem) {
    // The first message is the JSON library's own, after the file name. The second description
    // lacks everything but its format, yet only the format is reported, so it must be checked
    // before the other members are asked for.
    const std::pair<const char*, const char*> cases[] = {
        {"{", "d.json: [json.exception.parse_error.101]"},
        {R"({"format": 2})", "d.json: unknown timeline format 2"},
        {R"({"format": 1, "provider": "p", "stages": ["a"],
             "events": {"/p/x": {"short_name": "x", "stage": "z"}}})",
         "d.json: event /p/x names the unknown stage 'z'"},
        {R"({"format": 1, "provider": "p", "stages": ["a"],
             "events": {"/p/x": {"short_name": "x", "stage": "a", "slice": {"name": "s", "role": "middle"}}}})",
         "d.json: event /p/x has the slice role 'middle'"},
        {R"({"format": 1, "provider": "p", "stages": ["a"],
             "events": {"/p/x": {"short_name": "x", "stage": "a", "journey": {"name": "j", "key": ["k"]}}}})",
         "d.json: event /p/x is a step of the unknown journey 'j'"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        TimelineRules rules;
        std::string error;
        EXPECT_FALSE(rules.parse(text, "d.json", &error));
        // Only the beginning is compared, because the JSON library's message goes on with details
        // of the position. An error shorter than expected still fails, as substr then returns all
        // of it.
        EXPECT_EQ(error.substr(0, std::string_view(message).size()), message);
    }
}

}  // namespace
}  // namespace qm::json::records
