// The report's parts of a timeline description as qm-json loads them: names
// shared across descriptions, conditions, and descriptions that name what
// they never declare.
#include "timeline/timeline_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::json {
namespace {

// Builds a one-provider description in which event_parts is spliced unquoted into the a_job event,
// so it must be one or more complete JSON members. The a_begin event is always present and
// declares the slice "work", which is what lets the default durations list resolve.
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
    // The first description fixes the order and later ones only append names not yet known. q
    // lists "bytes" before "jobs", yet "jobs" keeps index 0 and "bytes" becomes index 1.
    EXPECT_EQ(rules.states, (std::vector<std::string>{"idle", "busy"}));
    EXPECT_EQ(rules.rates, (std::vector<std::string>{"jobs", "bytes"}));
    ASSERT_EQ(rules.durations.size(), 1u);
    // A duration is stored as an index into slice_names, not as a name.
    EXPECT_EQ(rules.slice_names[rules.durations[0]], "work");

    const EventRule* p = rules.find("/p/a_job");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->states.size(), 1u);
    EXPECT_EQ(rules.states[p->states[0].state], "busy");
    ASSERT_TRUE(p->states[0].when);
    EXPECT_EQ(p->states[0].when->field, "n");
    // The "!=" operator is stored as equal being false.
    EXPECT_FALSE(p->states[0].when->equal);
    EXPECT_EQ(p->states[0].when->value, -3);
    ASSERT_EQ(p->markers.size(), 1u);
    // An explicit null for "when" must load as no condition at all, just like leaving the key out.
    EXPECT_FALSE(p->markers[0].when);
    ASSERT_EQ(p->rates.size(), 1u);
    EXPECT_EQ(p->rates[0].field, "size");
    EXPECT_EQ(p->facts, std::vector<std::string>{"owner"});

    const EventRule* q = rules.find("/q/a_go");
    ASSERT_NE(q, nullptr);
    // In q's own list "idle" is second, but in the shared list it is first. An index taken from
    // q's order would be 1 and give "busy" here.
    EXPECT_EQ(rules.states[q->states[0].state], "idle");
    EXPECT_EQ(rules.rates[q->rates[0].rate], "jobs");
    EXPECT_TRUE(q->rates[0].field.empty());
}

TEST(TimelineRulesReportParts, NamesNeverDeclaredAreErrors) {
    // The event cases pass an empty durations list so that their own part is the only thing at
    // fault. The last case turns this round: its event is valid, and "rest" is unknown because
    // a_begin declares only "work".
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
        TimelineRules rules;
        std::string error;
        EXPECT_FALSE(rules.parse(description("p", c.parts, c.durations), "p.json", &error));
        // The file name handed to parse prefixes the message, and the whole text is compared.
        EXPECT_EQ(error, std::string("p.json: ") + c.error);
    }
}

}  // namespace
}  // namespace qm::json
