/*
 * Stops a run in which a --filter pattern matches none of the event names found in the timeline
 * rules, and suggests up to three near ones. check_filters gets the sorted names from known_names,
 * tries the patterns in order and reports the first that matches nothing through fail. An empty
 * list of names means they are not known, and then the check passes.
 */
#include "qm-json/cli/filter_check.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "qm-json/cli/exit_codes.h"
#include "qm-json/cli/messages.h"
#include "qm-json/engine/converter.h"
#include "qm-json/records/event_name.h"
#include "qm-json/records/timeline_rules.h"

namespace qm::json::cli {

namespace {

// Levenshtein distance kept in a single row: after round i, row[j] is the cost of turning the
// first i characters of a into the first j of b. For "ab" and "ac" the row goes 0 1 2, then 1 0 1,
// then 2 1 1, so the result is 1.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, since the next column needs the previous round's
            // value as its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The names the plug-ins know, or none when some plug-in does not say.
std::vector<std::string> known_names(const CommandLine& cl, const engine::PluginSet& plugins) {
    const records::TimelineRules* rules = cl.options.timeline;
    records::TimelineRules loaded;
    if (rules == nullptr) {
        const std::vector<std::string> paths = plugins.timeline_descriptions();
        // With fewer descriptions than plug-ins, a correct name could be missing from the list and
        // be refused, so no names are given at all.
        if (paths.size() < plugins.size()) return {};
        std::string error;
        for (const std::string& path : paths) {
            if (!loaded.load(path, &error)) return {};
        }
        rules = &loaded;
    }
    std::vector<std::string> names;
    for (const auto& [name, rule] : rules->events) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::optional<int> check_filters(const CommandLine& cl, const engine::PluginSet& plugins) {
    if (cl.options.filters.empty()) return std::nullopt;
    const std::vector<std::string> names = known_names(cl, plugins);
    if (names.empty()) return std::nullopt;
    for (const std::string& pattern : cl.options.filters) {
        const bool any = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            // Each pattern is tried alone, so a misspelt one is found even when another matches.
            return engine::filters_match({pattern}, name);
        });
        if (any) continue;
        // Spelt as the pattern is: short names for a pattern without '/'.
        const bool whole = pattern.find('/') != std::string::npos;
        std::vector<std::pair<size_t, std::string_view>> ranked;
        for (const std::string& name : names) {
            const std::string_view shown = whole ? std::string_view(name) : records::short_name_of(name);
            ranked.emplace_back(edit_distance(pattern, shown), shown);
        }
        // Pairs sort by distance first and then by name, so equal distances come out
        // alphabetically.
        std::sort(ranked.begin(), ranked.end());
        std::string closest;
        for (size_t i = 0; i < ranked.size() && i < 3; ++i) {
            closest += (i == 0 ? "" : ", ") + std::string(ranked[i].second);
        }
        return fail(kExitUsage, "--filter '" + pattern +
                                    "' matches none of the plug-ins' events; the closest: " + closest);
    }
    return std::nullopt;
}

}  // namespace qm::json::cli
