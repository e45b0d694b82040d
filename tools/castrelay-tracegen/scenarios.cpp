/*
 * Builds the table of named knob sets and looks scenarios up in it. The table is made on first use
 * and kept in a function static, so the spans and pointers handed out stay valid while the program
 * runs normally. The classic and healthy entries hold the same default knobs, so a caller has to
 * tell them apart by name.
 */
#include "castrelay-tracegen/scenarios.h"

#include <vector>

namespace castrelay::tracegen {

namespace {

constexpr uint64_t kS = 1'000'000'000, kMs = 1'000'000;

// Each set starts as a copy of the defaults, so a changed default reaches every recipe that does
// not override it.
std::vector<ScenarioRecipe> make_recipes() {
    const Knobs healthy{};
    Knobs lossy = healthy;
    lossy.loss = 0.05;
    lossy.reorder = 0.03;
    lossy.jitter = Jitter::pareto;
    lossy.jitter_scale_ns = 2 * kMs;
    Knobs stall = healthy;
    stall.stall_probability = 0.03;
    stall.stall_length_ns = 60 * kMs;
    Knobs seeks = healthy;
    // The rate counts per minute: 60 is the seek a second that the summary promises.
    seeks.seek_rate = 60;
    Knobs buffering = healthy;
    buffering.duration_ns = 20 * kS;
    buffering.starvation_rate = 6;
    buffering.starvation_length_ns = 2 * kS;
    Knobs multi = healthy;
    multi.duration_ns = 20 * kS;
    multi.sessions = 3;
    multi.media_items = 3;
    multi.seek_rate = 3;
    Knobs idle = healthy;
    idle.duration_ns = 7200 * kS;
    idle.frame_rate = 10;
    idle.audio_packet_ns = 40 * kMs;
    idle.idle_rate = 6;
    idle.idle_length_ns = 1200 * kS;
    // The summaries repeat knob values by hand, such as 0.05 as 5%, so both must change together.
    return {
        {kClassic,
         "one session and one media item with every event of the catalogue from 1,000 events on; "
         "--events and --seed only (the default)",
         healthy},
        {"healthy", "one session and one media item, nothing lost, no stalls", healthy},
        {"lossy-network",
         "5% of packets lost, 3% reordered, heavy-tailed jitter: gaps, late packets, silence", lossy},
        {"decoder-stall",
         "3% of video decoder updates stall for about 60 ms: the display runs dry, then "
         "frames drop in bursts",
         stall},
        {"seek-storm", "a seek a second: flushes, resets and seek slices", seeks},
        {"buffering",
         "network outages of about 2 s: buffering, silence, playback delay growing then "
         "recovering",
         buffering},
        {"multi-session", "3 sessions and 3 media items over 20 s, one after another and overlapping", multi},
        {"long-idle", "2 hours, mostly idle for about 20 minutes at a time: sparse events", idle},
    };
}

}  // namespace

std::span<const ScenarioRecipe> scenario_recipes() {
    static const std::vector<ScenarioRecipe> recipes = make_recipes();
    return recipes;
}

// The match is exact, case included; an unknown name gives null, which the caller must check.
const ScenarioRecipe* find_scenario(std::string_view name) {
    for (const ScenarioRecipe& s : scenario_recipes()) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

}  // namespace castrelay::tracegen
