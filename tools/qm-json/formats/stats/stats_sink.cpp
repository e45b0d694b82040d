/*
 * Tallies occurrences row by row and prints nothing until the trace ends. Announced names get a
 * row in add_name, unannounced ids on their first occurrence, and both kinds share one index
 * space. Counting uses a name's slot directly as its row, so slots must be the values add_name
 * returned.
 */
#include "qm-json/formats/stats/stats_sink.h"

#include <algorithm>
#include <cstdio>

namespace qm::json::formats::stats {

size_t Stats::add_row(std::string label) {
    rows_.push_back(Row{std::move(label)});
    return rows_.size() - 1;
}

size_t StatsSink::add_name(const records::EventName& name) {
    // The JSON form without its quotes keeps the table printable.
    return stats_.add_row(name.json.substr(1, name.json.size() - 2));
}

void StatsSink::undecoded(const engine::Occurrence& occ, std::string_view) {
    size_t row = 0;
    if (occ.name != nullptr) {
        row = occ.name->slot;
    } else {
        auto [it, fresh] = unknown_rows_.try_emplace(occ.id);
        // Only a new id needs a row; until this assignment its map entry holds 0, which is another
        // row's index.
        if (fresh) it->second = stats_.add_row("(unknown id " + std::to_string(occ.id) + ")");
        row = it->second;
    }
    stats_.count(row, occ.timestamp, true);
}

void Stats::count(size_t row, uint64_t timestamp, bool failed) {
    Row& r = rows_[row];
    // The count marks the first occurrence, because 0 is a possible timestamp too.
    if (r.count == 0) r.first = timestamp;
    r.last = timestamp;
    ++r.count;
    if (failed) ++r.failed;
}

namespace {

// Occurrences per second between the first and the last one.
std::string rate(uint64_t count, uint64_t first, uint64_t last) {
    // One event has no interval, and this also keeps the unsigned subtraction from wrapping and
    // the divisor from being 0. Three events spread over 2000000000 ns are two intervals in 2 s,
    // so "1.0".
    if (count < 2 || last <= first) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f",
                  static_cast<double>(count - 1) * 1e9 / static_cast<double>(last - first));
    return buf;
}

void line(output::TextBuffer& out, uint64_t count, uint64_t failed, uint64_t first, uint64_t last,
          const std::string& label) {
    // Holds the numeric columns only; the label has no length limit and is appended separately.
    char buf[160];
    const int n = std::snprintf(
        buf, sizeof buf, "%10llu %8llu %20llu %20llu %12s  ", static_cast<unsigned long long>(count),
        static_cast<unsigned long long>(failed), static_cast<unsigned long long>(first),
        static_cast<unsigned long long>(last), rate(count, first, last).c_str());
    out.append(buf, static_cast<size_t>(n));
    out.append(label);
    out.put('\n');
}

}  // namespace

void Stats::write(output::TextBuffer& out) const {
    std::vector<const Row*> order;
    for (const Row& r : rows_) {
        if (r.count > 0) order.push_back(&r);
    }
    // Equal counts fall back to the label, so the order does not depend on the sort.
    std::sort(order.begin(), order.end(), [](const Row* a, const Row* b) {
        return a->count != b->count ? a->count > b->count : a->label < b->label;
    });
    char head[160];
    const int n = std::snprintf(head, sizeof head, "%10s %8s %20s %20s %12s  %s\n", "events", "no_data",
                                "first_timestamp", "last_timestamp", "per_second", "name");
    out.append(head, static_cast<size_t>(n));
    uint64_t count = 0, failed = 0, first = UINT64_MAX, last = 0;
    for (const Row* r : order) {
        line(out, r->count, r->failed, r->first, r->last, r->label);
        count += r->count;
        failed += r->failed;
        first = std::min(first, r->first);
        last = std::max(last, r->last);
    }
    // Without rows first would still be UINT64_MAX.
    if (count == 0) first = 0;
    line(out, count, failed, first, last, "(total)");
}

}  // namespace qm::json::formats::stats
