// The named scenarios: each a set of knob values, but for "classic", the
// writer's first story (one session and one media item, every event of the
// catalogue from 1,000 events on), which has no knobs and stays the default
// so that traces written before keep their bytes.
#pragma once

#include <span>
#include <string_view>

#include "castrelay-tracegen/knobs.h"

namespace castrelay::tracegen {

struct ScenarioRecipe {
    std::string_view name;
    std::string_view summary;
    Knobs knobs;
};

inline constexpr std::string_view kClassic = "classic";

// classic first, then the scenarios made of knobs.
std::span<const ScenarioRecipe> scenario_recipes();
const ScenarioRecipe* find_scenario(std::string_view name);

}  // namespace castrelay::tracegen
