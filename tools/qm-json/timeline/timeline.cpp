/*
 * Turns a stream of events into calls on a listener that describe tracks, slices, counters,
 * journeys and instants. decoded and undecoded first settle the track through track_for, which
 * announces a new process or thread before anything lands on it, and then build a point from the
 * event. Slices wait on a stack per track and are told once they end; journeys are kept by key
 * across tracks and told step by step. When either store is full, the oldest gives way. finish
 * comes last, to tell the slices still open.
 */
#include "timeline.h"

#include <algorithm>
#include <cstring>

namespace qm::json {

namespace {

// Why a slice is told without an end event of its own; close_from puts one of these into
// open_reason.
constexpr std::string_view kOpenAtEnd = "still open when the trace ended";
constexpr std::string_view kBegunAgain = "begun again before it ended";
constexpr std::string_view kCutByOuter = "an enclosing slice ended first";
constexpr std::string_view kTooMany = "too many slices open at once";

// Process in the high 32 bits, stage plus one in the low ones, so that 0 is left for a track
// without a stage: process 2 with stage 3 gives 0x200000004.
uint64_t track_key(const Track& t) {
    const uint64_t stage = t.stage == Track::kNoStage ? 0 : t.stage + 1;
    return (static_cast<uint64_t>(t.process) << 32) | stage;
}

// The journey's name and each key value's bits, as one map key.
std::string journey_key(size_t journey, const std::vector<Number>& values) {
    std::string key(reinterpret_cast<const char*>(&journey), sizeof journey);
    for (const Number& n : values) {
        // step lets no real through, so u or i holds the value. The sign byte keeps -1 apart from
        // 18446744073709551615, whose 64 bits are the same.
        const uint64_t bits = n.kind == Number::Kind::signed_integer ? static_cast<uint64_t>(n.i) : n.u;
        key.push_back(n.kind == Number::Kind::signed_integer ? '-' : '+');
        key.append(reinterpret_cast<const char*>(&bits), sizeof bits);
    }
    return key;
}

}  // namespace

Timeline::Timeline(const TimelineRules* rules, TimelineListener& listener, TimelineLimits limits)
    : rules_(rules), listener_(listener), limits_(limits) {}

// Sessions get process numbers from 1 in the order they first appear, and 0 stands for events with
// no session. With a limit of 2, the first two sessions get 1 and 2, and every later one shares 3,
// which is announced once without a session.
Track Timeline::track_for(const EventRule* rule, std::optional<uint64_t> session) {
    Track t;
    if (session) {
        auto it = processes_.find(*session);
        if (it == processes_.end()) {
            if (processes_.size() < limits_.processes) {
                const auto process = static_cast<uint32_t>(processes_.size() + 1);
                it = processes_.emplace(*session, process).first;
                listener_.process(process, session);
                t.process = process;
            } else {
                t.process = limits_.processes + 1;
                if (!overflow_seen_) {
                    overflow_seen_ = true;
                    listener_.process(t.process, std::nullopt);
                }
            }
        } else {
            t.process = it->second;
        }
    } else if (!device_seen_) {
        device_seen_ = true;
        listener_.process(0, std::nullopt);
    }
    t.stage = rule != nullptr ? rule->stage : Track::kNoStage;
    if (stacks_.try_emplace(track_key(t)).second) {
        tracks_.push_back(t);
        listener_.thread(t);
    }
    return t;
}

void Timeline::decoded(uint64_t seq, std::string_view name, const EventRule* rule, uint64_t timestamp,
                       std::string_view json, const RecordView& record) {
    last_timestamp_ = timestamp;
    // With no rules a rule passed in is ignored: the event becomes a plain instant in process 0.
    if (rules_ == nullptr) rule = nullptr;
    std::optional<uint64_t> session;
    if (rule != nullptr) session = record.find_unsigned(rule->session_field);
    const Track track = track_for(rule, session);
    const TimelinePoint point = point_for(rule, seq, name, timestamp, json);
    if (rule == nullptr) {
        listener_.instant(track, point, {});
        return;
    }
    // The samples come first: a slice is told only when it ends.
    for (const std::string& field : rule->counters) {
        if (const auto value = record.number(field)) listener_.counter(track, point, field, *value);
    }
    if (rule->slice) {
        if (rule->slice->begin) {
            begin_slice(track, *rule, point);
        } else {
            end_slice(track, *rule, point);
        }
    } else if (rule->journey) {
        step(track, *rule, point, record);
    } else {
        listener_.instant(track, point, {});
    }
}

void Timeline::undecoded(uint64_t seq, std::string_view name, const EventRule* rule, uint64_t timestamp,
                         std::string_view json) {
    last_timestamp_ = timestamp;
    if (rules_ == nullptr) rule = nullptr;
    // There is no record to look a session up in, so the event goes to process 0, though still
    // under its rule's stage.
    const Track track = track_for(rule, std::nullopt);
    listener_.undecoded(track, point_for(rule, seq, name, timestamp, json));
}

TimelinePoint Timeline::point_for(const EventRule* rule, uint64_t seq, std::string_view name,
                                  uint64_t timestamp, std::string_view json) const {
    TimelinePoint p{seq, timestamp, name, {}, json, rule};
    if (rule != nullptr) {
        p.name = rule->short_name;
        p.category = rule->provider;
    } else {
        // The first part of the name serves as category: /a/b gives a, and a name with no slash is
        // taken whole.
        std::string_view cat = name;
        if (!cat.empty() && cat.front() == '/') cat.remove_prefix(1);
        p.category = cat.substr(0, cat.find('/'));
    }
    return p;
}

void Timeline::begin_slice(const Track& track, const EventRule& rule, const TimelinePoint& point) {
    std::vector<OpenSlice>* stack = &stacks_[track_key(track)];
    const auto same = std::find_if(stack->begin(), stack->end(),
                                   [&](const OpenSlice& s) { return s.name == rule.slice->name; });
    // A track holds at most one open slice of a name. The old one is closed together with all that
    // was opened inside it, since those cannot outlast it.
    if (same != stack->end()) {
        close_from(track, *stack, static_cast<size_t>(same - stack->begin()), point.timestamp, kBegunAgain);
    }
    if (open_slices_ >= limits_.open_slices) {
        // Room may be made on this very track, so the stack can come back empty and the new slice
        // then starts at the bottom.
        make_room_for_slice();
        stack = &stacks_[track_key(track)];
    }
    // The slice outlives this call, so its texts are copied into strings of its own. The running
    // order number lets make_room_for_slice compare ages across tracks.
    stack->push_back({rule.slice->name, slice_order_++, point.seq, point.timestamp, std::string(point.name),
                      std::string(point.category), std::string(point.json), point.rule});
    ++open_slices_;
}

void Timeline::end_slice(const Track& track, const EventRule& rule, const TimelinePoint& point) {
    std::vector<OpenSlice>& stack = stacks_[track_key(track)];
    auto it = std::find_if(stack.rbegin(), stack.rend(),
                           [&](const OpenSlice& s) { return s.name == rule.slice->name; });
    if (it == stack.rend()) {
        listener_.instant(track, point, "no open slice of its kind");
        return;
    }
    // Turns the reverse iterator into an index: in a stack of three with the match in the middle,
    // rend - it is 2 and at is 1, so the slice at 2 is cut and the match is left on top.
    const size_t at = static_cast<size_t>(stack.rend() - it) - 1;
    if (at + 1 < stack.size()) close_from(track, stack, at + 1, point.timestamp, kCutByOuter);
    OpenSlice& s = stack.back();
    SliceSpan span;
    span.track = track;
    span.name = s.name;
    span.begin = {s.seq, s.timestamp, s.short_name, s.category, s.json, s.rule};
    span.end = point;
    span.end_timestamp = point.timestamp;
    listener_.slice(span);
    stack.pop_back();
    --open_slices_;
}

void Timeline::close_from(const Track& track, std::vector<OpenSlice>& stack, size_t from, uint64_t timestamp,
                          std::string_view reason) {
    while (stack.size() > from) {
        OpenSlice& s = stack.back();
        SliceSpan span;
        span.track = track;
        span.name = s.name;
        span.begin = {s.seq, s.timestamp, s.short_name, s.category, s.json, s.rule};
        // A slice closed here never ends before it began: begun at 50 and closed at 40, it ends at
        // 50 with no length.
        span.end_timestamp = std::max(timestamp, s.timestamp);
        span.open_reason = reason;
        listener_.slice(span);
        stack.pop_back();
        --open_slices_;
    }
}

void Timeline::make_room_for_slice() {
    // The stage whose bottom slice is the oldest: closing its whole stack
    // keeps the slices nested.
    const Track* oldest = nullptr;
    // The bottom slice is each stack's oldest, because new ones go on top, so comparing the
    // bottoms is enough: with bottoms numbered 7 and 3, the second stack is emptied.
    uint64_t order = UINT64_MAX;
    for (const Track& t : tracks_) {
        const std::vector<OpenSlice>& stack = stacks_[track_key(t)];
        if (!stack.empty() && stack.front().order < order) {
            order = stack.front().order;
            oldest = &t;
        }
    }
    if (oldest != nullptr) close_from(*oldest, stacks_[track_key(*oldest)], 0, last_timestamp_, kTooMany);
}

void Timeline::step(const Track& track, const EventRule& rule, const TimelinePoint& point,
                    const RecordView& record) {
    const JourneyStep& js = *rule.journey;
    std::vector<Number> values;
    for (const std::string& path : js.key) {
        const auto n = record.number(path);
        if (!n || n->kind == Number::Kind::real) {
            listener_.instant(track, point, {});  // no key: nothing to follow
            return;
        }
        values.push_back(*n);
    }
    const std::string key = journey_key(js.journey, values);
    JourneyPoint jp;
    jp.journey = js.journey;
    jp.last = js.end;
    auto it = journeys_.find(key);
    if (it == journeys_.end() && js.end) {
        // Over as soon as it begins: nothing to remember.
        jp.id = ++journey_ids_;
        listener_.journey_step(track, point, jp);
        return;
    }
    if (it == journeys_.end()) {
        if (journeys_.size() >= limits_.journeys) {
            // The oldest journey still followed; entries of ended ones are skipped.
            while (!journey_order_.empty()) {
                // Copied, not referenced, as pop_front destroys the entry. The id check skips
                // stale entries: a key ended as journey 4 and begun again as 9 can have two
                // entries, and only the one with 9 may remove it.
                const auto [old_key, id] = journey_order_.front();
                journey_order_.pop_front();
                const auto old = journeys_.find(old_key);
                if (old != journeys_.end() && old->second.id == id) {
                    journeys_.erase(old);
                    break;
                }
            }
        }
        jp.id = ++journey_ids_;
        it = journeys_.emplace(key, Journey{jp.id, 0, track.stage, point.timestamp}).first;
        journey_order_.emplace_back(key, jp.id);
    } else {
        jp.id = it->second.id;
        // Read before the update below, so the point carries the stage and time of the step before
        // it. The second point of a journey gets step 1.
        jp.step = it->second.steps;
        jp.previous_stage = it->second.stage;
        jp.previous_timestamp = it->second.timestamp;
    }
    it->second.steps += 1;
    it->second.stage = track.stage;
    it->second.timestamp = point.timestamp;
    listener_.journey_step(track, point, jp);
    if (js.end) journeys_.erase(it);
    // Ended journeys leave their entry in journey_order_ behind; keep that
    // queue from outgrowing the map.
    if (journey_order_.size() > 2 * limits_.journeys + 16) {
        std::deque<std::pair<std::string, uint64_t>> live;
        for (auto& entry : journey_order_) {
            const auto j = journeys_.find(entry.first);
            if (j != journeys_.end() && j->second.id == entry.second) live.push_back(std::move(entry));
        }
        journey_order_.swap(live);
    }
}

void Timeline::finish() {
    // Slices end at the time of the last event seen. The stacks are left empty, so a second call
    // tells nothing more.
    for (const Track& t : tracks_) close_from(t, stacks_[track_key(t)], 0, last_timestamp_, kOpenAtEnd);
}

}  // namespace qm::json
