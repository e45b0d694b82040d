// --check EXPR: a health figure held against a bound ("video.frames_dropped
// <= 5"), so that a build's CI can fail on a playback trace. A figure is
// named as --format health writes it, for the whole trace.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qm-json/formats/html/health_figures.h"

namespace qm::json::formats::html {

struct Check {
    std::string text;  // as given
    size_t figure = 0;
    std::string op;  // <, <=, >, >=, == or !=
    long double bound = 0;
};

// The check, or why it is none (an unknown figure's message lists them all).
std::variant<Check, std::string> parse_check(std::string_view text);

// Why the check fails on these figures ("... is 12"), or none when it holds.
// A figure without a value fails: it cannot be shown to hold.
std::optional<std::string> check_failure(const Check& check, const HealthScope& scope);

}  // namespace qm::json::formats::html
