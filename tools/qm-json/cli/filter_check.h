// A --filter pattern that matches none of the plug-ins' event names is a
// mistake (a misspelt name, a full name without its provider's prefix), not
// a wish for empty output.
#pragma once

#include <optional>

#include "qm-json/cli/command_line.h"
#include "qm-json/engine/plugin_set.h"

namespace qm::json::cli {

// The exit status when a pattern matches no event name the plug-ins know,
// naming the closest names. The names are those of the plug-ins' timeline
// descriptions; when a plug-in has none, nothing is checked.
std::optional<int> check_filters(const CommandLine& cl, const engine::PluginSet& plugins);

}  // namespace qm::json::cli
