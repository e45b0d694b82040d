/*
 * Turns a check such as "x <= 5" into a figure, an operator and a bound, and later tests a trace's
 * figures against it. parse_check returns either the Check or a message for the user;
 * check_failure takes a parsed Check and returns nothing when it holds. The figure is kept as an
 * index that serves both figure_defs() and the scope's figures, so the two must keep the same
 * order.
 */
#include "qm-json/formats/html/health_check.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qm::json::formats::html {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool holds(long double v, const std::string& op, long double bound) {
    if (op == "<") return v < bound;
    if (op == "<=") return v <= bound;
    if (op == ">") return v > bound;
    if (op == ">=") return v >= bound;
    if (op == "==") return v == bound;
    // Only "!=" is left here: parse_check lets no other operator through.
    return v != bound;
}

std::string figure_names() {
    std::string names;
    for (const FigureDef& d : figure_defs()) names += (names.empty() ? "" : ", ") + std::string(d.name);
    return names;
}

}  // namespace

std::variant<Check, std::string> parse_check(std::string_view text) {
    const std::string quoted = "--check '" + std::string(text) + "'";
    const size_t at = text.find_first_of("<>=!");
    if (at == std::string_view::npos) {
        return quoted + ": expected FIGURE OP NUMBER, with OP one of <, <=, >, >=, ==, !=";
    }
    Check c;
    c.text = std::string(text);
    const std::string_view name = trimmed(text.substr(0, at));
    size_t op_end = at + 1;
    // Takes the longer operator first: "x>=5" gives ">=" and leaves "5", while "x=5" gives a lone
    // "=", refused below.
    if (op_end < text.size() && text[op_end] == '=') op_end += 1;
    c.op = std::string(text.substr(at, op_end - at));
    if (c.op == "=" || c.op == "!") {
        return quoted + ": '" + c.op + "' is no comparison: use one of <, <=, >, >=, ==, !=";
    }
    const auto figure = find_figure(name);
    if (!figure) {
        return quoted + ": no health figure is named '" + std::string(name) +
               "'; the figures are: " + figure_names();
    }
    c.figure = *figure;
    const std::string bound(trimmed(text.substr(op_end)));
    char* end = nullptr;
    errno = 0;
    c.bound = std::strtold(bound.c_str(), &end);
    // The whole text must be consumed, so "5ms" is refused, as are "inf", "nan" and values out of
    // range.
    if (bound.empty() || end != bound.c_str() + bound.size() || errno != 0 || !std::isfinite(c.bound)) {
        return quoted + ": '" + bound + "' is not a number";
    }
    return c;
}

std::optional<std::string> check_failure(const Check& check, const HealthScope& scope) {
    const std::string name(figure_defs()[check.figure].name);
    const Json& v = scope.figures[check.figure].value;
    // A figure without a number fails its check rather than passing unnoticed.
    if (!v.is_number()) return "check failed: " + check.text + ": " + name + " has no value in this trace";
    long double value = 0;
    // Unsigned is asked first because is_number_integer() is true for it too, and values past the
    // int64_t maximum would not survive that branch.
    if (v.is_number_unsigned()) {
        value = static_cast<long double>(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
        value = static_cast<long double>(v.get<int64_t>());
    } else {
        value = v.get<double>();
    }
    if (holds(value, check.op, check.bound)) return std::nullopt;
    return "check failed: " + check.text + ": " + name + " is " + v.dump();
}

}  // namespace qm::json::formats::html
