#include "qm-json/formats/chrome/wide_integers.h"

namespace qm::json::formats::chrome {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool in_number(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The end of the string whose opening quote is at `from`.
size_t string_end(std::string_view json, size_t from) {
    size_t i = from + 1;
    while (i < json.size() && json[i] != '"') i += json[i] == '\\' ? 2 : 1;
    return i < json.size() ? i + 1 : json.size();
}

// Whether s has a run of as many digits as the largest exact integer, or
// more: only such a run can be a wide integer. Any run that long covers one
// of every so many positions, so only those are looked at.
bool has_long_digit_run(std::string_view s) {
    const size_t run = kLargestExactInteger.size();
    const size_t half = run / 2;
    for (size_t at = run - 1; at < s.size(); at += run) {
        if (!is_digit(s[at])) continue;
        // A run that long through at reaches half of it before at or after:
        // the short numbers, most, are passed over without a walk.
        const bool before = at >= half && is_digit(s[at - half]);
        const bool after = at + half < s.size() && is_digit(s[at + half]);
        if (!before && !after) continue;
        size_t from = at;
        size_t to = at + 1;
        while (from > 0 && is_digit(s[from - 1])) --from;
        while (to < s.size() && is_digit(s[to])) ++to;
        if (to - from >= run) return true;
    }
    return false;
}

bool is_wide_integer(std::string_view number) {
    if (!number.empty() && number.front() == '-') number.remove_prefix(1);
    for (const char c : number) {
        if (!is_digit(c)) return false;
    }
    // JSON integers have no leading zeros: the longer, the larger.
    if (number.size() != kLargestExactInteger.size()) return number.size() > kLargestExactInteger.size();
    return number > kLargestExactInteger;
}

}  // namespace

std::string_view quote_wide_integers(std::string_view json, std::string& scratch) {
    if (!has_long_digit_run(json)) return json;
    bool rewriting = false;
    size_t copied = 0;  // json before this is in scratch, when rewriting
    size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            i = string_end(json, i);
            continue;
        }
        if (!is_digit(c) && c != '-') {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < json.size() && in_number(json[end])) ++end;
        if (is_wide_integer(json.substr(i, end - i))) {
            if (!rewriting) {
                rewriting = true;
                scratch.clear();
            }
            scratch.append(json, copied, i - copied);
            scratch += '"';
            scratch.append(json, i, end - i);
            scratch += '"';
            copied = end;
        }
        i = end;
    }
    if (!rewriting) return json;
    scratch.append(json, copied);
    return scratch;
}

}  // namespace qm::json::formats::chrome
