// The report's parts of a timeline description as qm-json loads them: names
// shared across descriptions, conditions, and descriptions that name what
// they never declare or whose fields would clash as the database's columns.
#include "qm-json/records/timeline_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::json::records {
namespace {

// Builds a description with two events. The given parts are spliced in after a comma as the last
// members of a_job, so they must hold at least one member and no trailing comma. The a_begin event
// is there to declare the slice 'work', which the default durations name. With provider "p" the
// events are /p/a_begin and /p/a_job.
std::string description(const std::string& provider, const std::string& event_parts,
                        const std::string& durations = "[\"work\"]") {
    return R"({"format": 1, "provider": ")" + provider + R"(", "stages": ["a"],
      "states": ["idle", "busy"], "markers": ["error"], "rates": ["jobs"], "durations": )" +
           durations + R"(,
      "events": {
        "/)" +
           provider + R"(/a_begin": {"short_name": "a_begin", "stage": "a",
                        "slice": {"name": "work", "role": "begin"}},
        "/)" +
           provider + R"(/a_job": {"short_name": "a_job", "stage": "a", )" + event_parts + R"(}}})";
}

TEST(TimelineRulesReportParts, LoadWithConditionsAndShareNamesAcrossDescriptions) {
    TimelineRules rules;
    std::string error;
    // Both descriptions are parsed into the same object: the second adds to what the first
    // declared and does not replace it.
    ASSERT_TRUE(rules.parse(
        description("p", R"("states": [{"state": "busy", "when": {"field": "n", "op": "!=", "value": -3}}],
        "markers": [{"kind": "error", "when": null}], "rates": [{"name": "jobs", "field": "size"}],
        "facts": ["owner"])"),
        "p.json", &error))
        << error;
    // A second provider with the states in another order and one more rate.
    ASSERT_TRUE(rules.parse(R"({"format": 1, "provider": "q", "stages": ["a"], "states": ["busy", "idle"],
        "rates": ["bytes", "jobs"], "events": {"/q/a_go": {"short_name": "a_go", "stage": "a",
        "states": [{"state": "idle"}], "rates": [{"name": "jobs"}]}}})",
                            "q.json", &error))
        << error;
    // Names keep the index of their first appearance. The first description makes idle 0 and busy
    // 1, and the second, which lists them the other way round, changes nothing. Of its rates, jobs
    // is already 0, so only bytes is appended.
    EXPECT_EQ(rules.states, (std::vector<std::string>{"idle", "busy"}));
    EXPECT_EQ(rules.rates, (std::vector<std::string>{"jobs", "bytes"}));
    ASSERT_EQ(rules.durations.size(), 1u);
    // A duration is stored as an index into slice_names, not as a name.
    EXPECT_EQ(rules.slice_names[rules.durations[0]], "work");

    const EventRule* p = rules.find("/p/a_job");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->states.size(), 1u);
    EXPECT_EQ(rules.states[p->states[0].state], "busy");
    // A condition is optional: a given one is kept with "!=" as equal = false and its value
    // signed, while the null of the marker below means the same as no condition at all.
    ASSERT_TRUE(p->states[0].when);
    EXPECT_EQ(p->states[0].when->field, "n");
    EXPECT_FALSE(p->states[0].when->equal);
    EXPECT_EQ(p->states[0].when->value, -3);
    ASSERT_EQ(p->markers.size(), 1u);
    EXPECT_FALSE(p->markers[0].when);
    ASSERT_EQ(p->rates.size(), 1u);
    EXPECT_EQ(p->rates[0].field, "size");
    EXPECT_EQ(p->facts, std::vector<std::string>{"owner"});

    const EventRule* q = rules.find("/q/a_go");
    ASSERT_NE(q, nullptr);
    // The index must be that of the merged list. In q's own list idle is at 1 and jobs is at 1,
    // while in the shared lists both are at 0; an index left as q counts it would give busy and
    // bytes here.
    EXPECT_EQ(rules.states[q->states[0].state], "idle");
    EXPECT_EQ(rules.rates[q->rates[0].rate], "jobs");
    // A rate may name no field, as q's does, and the field is then the empty string.
    EXPECT_TRUE(q->rates[0].field.empty());
}

// Each case has a single mistake, since the whole message is compared. The condition's case uses
// the declared state busy, so only its operator is at fault, and the last case's empty facts
// merely fill the place that description() needs filled.
TEST(TimelineRulesReportParts, NamesNeverDeclaredAreErrors) {
    const struct {
        const char* parts;
        const char* durations;
        const char* error;
    } cases[] = {
        {R"("states": [{"state": "sleeping"}])", "[]", "event /p/a_job names the unknown state 'sleeping'"},
        {R"("markers": [{"kind": "warning"}])", "[]",
         "event /p/a_job names the unknown marker kind 'warning'"},
        {R"("rates": [{"name": "bytes"}])", "[]", "event /p/a_job names the unknown rate 'bytes'"},
        {R"("states": [{"state": "busy", "when": {"field": "n", "op": "<", "value": 1}}])", "[]",
         "event /p/a_job names the condition '<'"},
        {R"("facts": [])", R"(["rest"])", "durations name the unknown slice 'rest'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A fresh object for each case, because names add up across the descriptions parsed into
        // one.
        TimelineRules rules;
        std::string error;
        EXPECT_FALSE(rules.parse(description("p", c.parts, c.durations), "p.json", &error));
        EXPECT_EQ(error, std::string("p.json: ") + c.error);
    }
}

// Fields whose columns would clash in the database are the description's
// mistake, said where it is loaded, whatever the format.
TEST(TimelineRulesColumns, FieldsThatWouldShareAColumnAreRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("short_name": "x\u0000y", "fields": [])", "has a NUL byte in its short name"},
        {R"("short_name": "x", "fields": [["a\u0000b", "u32"]])", "has a NUL byte in a field's name"},
        {R"("short_name": "x", "fields": [["seq", "u64"]])",
         "has the field 'seq', but every event table keeps the column 'seq' for itself"},
        {R"("short_name": "x", "fields": [["Trace", "u32"]])",
         "has the field 'Trace', but every event table keeps the column 'Trace' for itself"},
        {R"("short_name": "x", "fields": [["url", "bytes"], ["url_bytes", "u32"]])",
         "has the bytes of 'url' and the field 'url_bytes', which make one column 'url_bytes'"},
        {R"("short_name": "x", "fields": [["a.b", "u32"], ["a_b", "u32"]])",
         "has the field 'a.b' and the field 'a_b', which make one column 'a_b'"},
        {R"("short_name": "x", "fields": [["Size", "u32"], ["size", "u32"]])",
         "has the field 'Size' and the field 'size', which make one column 'size'"},
        {R"("short_name": "x", "fields": [["v", "f32"], ["v_nan", "u8"]])",
         "has the NaN marker of 'v' and the field 'v_nan', which make one column 'v_nan'"},
    };
    for (const auto& [event, why] : cases) {
        SCOPED_TRACE(event);
        TimelineRules rules;
        std::string error;
        // The fragment comes after "stage" in the event's object, and the three braces close the
        // event, the events and the description.
        EXPECT_FALSE(rules.parse(
            std::string(
                R"({"format": 1, "provider": "p", "stages": ["a"], "events": {"/p/x": {"stage": "a", )") +
                event + "}}}",
            "d.json", &error));
        EXPECT_EQ(error, std::string("d.json: event /p/x ") + why);
    }
    // Each alone is fine.
    TimelineRules rules;
    std::string error;
    // These fields claim url_bytes, a_b and v_nan as in the cases above, but no second field wants
    // the same column.
    EXPECT_TRUE(
        rules.parse(R"({"format": 1, "provider": "p", "stages": ["a"], "events": {"/p/x": {"stage": "a",
        "short_name": "x", "fields": [["url", "bytes"], ["a.b", "u32"], ["v", "f32"], ["size", "u32"]]}}})",
                    "d.json", &error))
        << error;
}

// The format must be the number 1 itself: 1.9 is not cut down to 1, and the string "1" is not
// converted. The message prints the JSON value as written, which is why the string keeps its
// quotes. For an unknown type it names the field at fault, here the second, as the first is valid.
TEST(TimelineRulesDescription, UnknownFormatsAndFieldTypesAreErrors) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"format": 1.9, "provider": "p", "stages": [], "events": {}})", "unknown timeline format 1.9"},
        {R"({"format": "1", "provider": "p", "stages": [], "events": {}})", "unknown timeline format \"1\""},
        {description("p", R"("fields": [["n", "u32"], ["m", "bogus"]])"),
         "event /p/a_job gives the field 'm' the unknown type 'bogus'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TimelineRules rules;
        std::string error;
        EXPECT_FALSE(rules.parse(c.text, "p.json", &error));
        EXPECT_EQ(error, std::string("p.json: ") + c.error);
    }
    TimelineRules rules;
    std::string error;
    EXPECT_TRUE(rules.parse(
        description("p", R"("fields": [["a", "u8"], ["b", "i64"], ["c", "f32"], ["d", "bytes"]])"), "p.json",
        &error))
        << error;
}

// A file that never ends (or a huge one) is refused once past the limit,
// not read until the memory runs out.
TEST(TimelineRulesDescription, ADescriptionHasASizeLimit) {
    // /dev/zero has no end and no size that could be asked for beforehand, so the limit has to be
    // applied while reading. Without it this call would not return.
    TimelineRules rules;
    std::string error;
    EXPECT_FALSE(rules.load("/dev/zero", &error));
    EXPECT_EQ(error, "/dev/zero: larger than the 16 MiB a description may hold");
}

}  // namespace
}  // namespace qm::json::records
