/*
 * Gives each occurrence a track from its session and its rule's stage, then tells the listener a
 * slice, a journey step or an instant, as the rule says. Control runs from decoded or undecoded
 * through track_for, which announces processes and threads before their first use, to begin_slice,
 * end_slice or step. Open slices wait in one stack per track, followed journeys in a bounded
 * table. finish has to come last, since a slice reaches the listener only when it is closed.
 */
#include "qm-json/records/timeline.h"

#include <algorithm>
#include <cstring>

namespace qm::json::records {

namespace {

constexpr std::string_view kOpenAtEnd = "still open when the trace ended";
constexpr std::string_view kBegunAgain = "begun again before it ended";
constexpr std::string_view kCutByOuter = "an enclosing slice ended first";
constexpr std::string_view kTooMany = "too many slices open at once";

// The longest journey key of the rules.
size_t longest_key(const TimelineRules* rules) {
    size_t n = 0;
    if (rules == nullptr) return n;
    for (const auto& [name, rule] : rules->events) {
        if (rule.journey) n = std::max(n, rule.journey->key.size());
    }
    return n;
}

}  // namespace

// The longest key is taken once, here, so the rules have to be loaded before the timeline is made.
// With null rules it is 0.
Timeline::Timeline(const TimelineRules* rules, TimelineListener& listener, TimelineLimits limits)
    : rules_(rules), listener_(listener), limits_(limits), journeys_(longest_key(rules)) {}

// Numbers sessions from 1, as 0 is the device. With a limit of 4096, the first 4096 sessions get 1
// to 4096 and any later one gets 4097, which is announced once and without a session.
uint32_t Timeline::process_for(uint64_t session) {
    if (const uint32_t* known = processes_.find(session)) return *known;
    if (processes_.size() < limits_.processes) {
        const auto process = static_cast<uint32_t>(processes_.size() + 1);
        processes_[session] = process;
        listener_.process(process, session);
        return process;
    }
    if (!overflow_seen_) {
        overflow_seen_ = true;
        listener_.process(limits_.processes + 1, std::nullopt);
    }
    return limits_.processes + 1;
}

Track Timeline::track_for(const EventRule* rule, std::optional<uint64_t> session) {
    uint32_t process = 0;
    if (session) {
        if (session != last_session_) {
            last_process_ = process_for(*session);
            last_session_ = session;
        }
        process = last_process_;
    } else if (!device_seen_) {
        device_seen_ = true;
        listener_.process(0, std::nullopt);
    }
    const size_t stage = rule != nullptr ? rule->stage : Track::kNoStage;
    const size_t column = stage == Track::kNoStage ? 0 : stage + 1;
    if (process >= stage_tracks_.size()) stage_tracks_.resize(static_cast<size_t>(process) + 1);
    std::vector<uint32_t>& row = stage_tracks_[process];
    if (column >= row.size()) row.resize(column + 1, 0);
    // A row holds index + 1, so that the 0 of a freshly resized row means no thread yet. The first
    // track has index 0 and is stored as 1, because tracks_ has already grown when its size is
    // taken.
    if (row[column] == 0) {
        const Track t{process, stage, static_cast<uint32_t>(tracks_.size())};
        tracks_.push_back(t);
        stacks_.emplace_back();
        row[column] = static_cast<uint32_t>(tracks_.size());
        listener_.thread(t);
    }
    return tracks_[row[column] - 1];
}

void Timeline::decoded(uint64_t seq, std::string_view name, const EventRule* rule, uint64_t timestamp,
                       std::string_view json, const RecordView& record) {
    last_timestamp_ = timestamp;
    if (rules_ == nullptr) rule = nullptr;
    std::optional<uint64_t> session;
    // A record parsed from text has no shape and so no places; its fields are then looked up by
    // path each time.
    const Places* places = rule != nullptr ? places_for(*rule, record) : nullptr;
    if (places != nullptr && places->session_known) {
        session = record.unsigned_at(places->session);
    } else if (rule != nullptr) {
        session = record.find_unsigned(rule->session_field);
    }
    const Track track = track_for(rule, session);
    last_track_ = track;
    const TimelinePoint point = point_for(rule, seq, name, timestamp, json);
    if (rule == nullptr) {
        listener_.instant(track, point, {});
        return;
    }
    const auto samples = [&] {
        for (size_t k = 0; k < rule->counters.size(); ++k) {
            const std::string& field = rule->counters[k];
            std::optional<Number> value;
            if (places != nullptr) {
                if (places->counters[k]) value = record.number_at(*places->counters[k]);
            } else {
                value = record.number(field);
            }
            if (value) listener_.counter(track, point, field, *value);
        }
    };
    if (rule->slice) {
        // The samples come first: a slice is told only when it ends.
        samples();
        if (rule->slice->begin) {
            begin_slice(track, *rule, point);
        } else {
            end_slice(track, *rule, point);
        }
    } else if (rule->journey) {
        // The step before its samples: viewers bind a flow to the first event
        // at the step's time and thread.
        step(track, *rule, point, record, places);
        samples();
    } else {
        samples();
        listener_.instant(track, point, {});
    }
}

void Timeline::undecoded(uint64_t seq, std::string_view name, const EventRule* rule, uint64_t timestamp,
                         std::string_view json) {
    last_timestamp_ = timestamp;
    if (rules_ == nullptr) rule = nullptr;
    // Without a record no session can be read, so the occurrence goes to the device process,
    // though still to its rule's stage.
    const Track track = track_for(rule, std::nullopt);
    last_track_ = track;
    listener_.undecoded(track, point_for(rule, seq, name, timestamp, json));
}

TimelinePoint Timeline::point_for(const EventRule* rule, uint64_t seq, std::string_view name,
                                  uint64_t timestamp, std::string_view json) const {
    TimelinePoint p{seq, timestamp, name, {}, json, rule};
    if (rule != nullptr) {
        p.name = rule->short_name;
        p.category = rule->provider;
    } else {
        std::string_view cat = name;
        // A name such as /net/rx/drop gives the category net; one without a further slash gives
        // all that remains.
        if (!cat.empty() && cat.front() == '/') cat.remove_prefix(1);
        p.category = cat.substr(0, cat.find('/'));
    }
    return p;
}

// Opens a slice on its track's stack. An open one of the same name is closed first, with
// everything above it, so a stack holds a name at most once.
void Timeline::begin_slice(const Track& track, const EventRule& rule, const TimelinePoint& point) {
    std::vector<OpenSlice>* stack = &stacks_[track.index].slices;
    const auto same = std::find_if(stack->begin(), stack->end(),
                                   [&](const OpenSlice& s) { return s.name == rule.slice->name; });
    if (same != stack->end()) {
        close_from(track, *stack, static_cast<size_t>(same - stack->begin()), point.timestamp, kBegunAgain);
    }
    if (open_slices_ >= limits_.open_slices) {
        make_room_for_slice();
    }
    // The text of a slice that closed, for its memory.
    std::string json;
    if (!spare_json_.empty()) {
        json = std::move(spare_json_.back());
        spare_json_.pop_back();
    }
    // The text is copied because the slice outlives this call. Its short name and category stay
    // views into the rule, which must live as long as the slice is open.
    json.assign(point.json);
    stack->push_back({rule.slice->name, slice_order_++, point.seq, point.timestamp, point.name,
                      point.category, std::move(json), point.rule});
    ++open_slices_;
}

void Timeline::end_slice(const Track& track, const EventRule& rule, const TimelinePoint& point) {
    std::vector<OpenSlice>& stack = stacks_[track.index].slices;
    auto it = std::find_if(stack.rbegin(), stack.rend(),
                           [&](const OpenSlice& s) { return s.name == rule.slice->name; });
    if (it == stack.rend()) {
        listener_.instant(track, point, "no open slice of its kind");
        return;
    }
    // In a stack of three with the match in the middle, it is one step from rbegin, so rend - it
    // is 2 and at is 1. The slice at index 2 is closed first, which leaves the match on top.
    const size_t at = static_cast<size_t>(stack.rend() - it) - 1;
    if (at + 1 < stack.size()) close_from(track, stack, at + 1, point.timestamp, kCutByOuter);
    OpenSlice& s = stack.back();
    SliceSpan span;
    span.track = track;
    span.name = s.name;
    // The span only views s.json, so the listener has to be told before the text is moved away.
    span.begin = {s.seq, s.timestamp, s.short_name, s.category, s.json, s.rule};
    span.end = point;
    span.end_timestamp = point.timestamp;
    listener_.slice(span);
    spare_json_.push_back(std::move(s.json));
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
        // A slice begun at 50 and closed at 40 is given the end 50, so that its length is never
        // negative.
        span.end_timestamp = std::max(timestamp, s.timestamp);
        span.open_reason = reason;
        listener_.slice(span);
        spare_json_.push_back(std::move(s.json));
        stack.pop_back();
        --open_slices_;
    }
}

void Timeline::make_room_for_slice() {
    // The stage whose bottom slice is the oldest: closing its whole stack
    // keeps the slices nested.
    const Track* oldest = nullptr;
    uint64_t order = UINT64_MAX;
    for (const Track& t : tracks_) {
        // The order grows with each slice pushed and closing pops from the top, so a stack's front
        // is its oldest slice and only the fronts need comparing.
        const std::vector<OpenSlice>& stack = stacks_[t.index].slices;
        if (!stack.empty() && stack.front().order < order) {
            order = stack.front().order;
            oldest = &t;
        }
    }
    if (oldest != nullptr) close_from(*oldest, stacks_[oldest->index].slices, 0, last_timestamp_, kTooMany);
}

const Timeline::Places* Timeline::places_for(const EventRule& rule, const RecordView& record) {
    if (record.shape() == nullptr) return nullptr;
    Places& p = places_[record.shape()->serial];
    // A new entry has a null rule and is filled below; one filled for another rule is filled
    // again. A field that the shape lacks is kept as nullopt, so it is not searched for a second
    // time.
    if (p.rule == &rule) return &p;
    p = Places{};
    p.shape = record.shape()->serial;
    p.rule = &rule;
    p.session_known = record.unsigned_places(rule.session_field, p.session);
    for (const std::string& field : rule.counters) p.counters.push_back(record.find(field));
    if (rule.journey) {
        for (const std::string& path : rule.journey->key) p.key.push_back(record.find(path));
    }
    return &p;
}

void Timeline::step(const Track& track, const EventRule& rule, const TimelinePoint& point,
                    const RecordView& record, const Places* places) {
    const JourneyStep& js = *rule.journey;
    // find and add are passed no key: they work on the one built here by start_key and add_value,
    // which therefore have to run first.
    journeys_.start_key(js.journey);
    for (size_t k = 0; k < js.key.size(); ++k) {
        std::optional<Number> n;
        if (places != nullptr) {
            if (places->key[k]) n = record.number_at(*places->key[k]);
        } else {
            n = record.number(js.key[k]);
        }
        if (!n || n->kind == Number::Kind::real) {
            listener_.instant(track, point, {});  // no key: nothing to follow
            return;
        }
        const bool negative = n->kind == Number::Kind::signed_integer;
        journeys_.add_value(negative ? static_cast<uint64_t>(n->i) : n->u, negative);
    }
    JourneyPoint jp;
    jp.journey = js.journey;
    jp.last = js.end;
    uint32_t entry = journeys_.find();
    if (entry == JourneyTable::kNone && js.end) {
        // Over as soon as it begins: nothing to remember.
        jp.id = ++journey_ids_;
        listener_.journey_step(track, point, jp);
        return;
    }
    if (entry == JourneyTable::kNone) {
        if (journeys_.size() >= limits_.journeys) forget_oldest_journey();
        jp.id = ++journey_ids_;
        entry = journeys_.add(jp.id);
        journey_order_.emplace_back(entry, jp.id);
    } else {
        // jp takes what the step before left behind, so it has to be filled before j is updated
        // below. The first occurrence of a journey reports step 0, the next one step 1.
        const JourneyTable::Journey& j = journeys_.at(entry);
        jp.id = j.id;
        jp.step = j.steps;
        jp.previous_stage = j.stage;
        jp.previous_timestamp = j.timestamp;
    }
    JourneyTable::Journey& j = journeys_.at(entry);
    j.steps += 1;
    j.stage = static_cast<uint32_t>(track.stage);
    j.timestamp = point.timestamp;
    listener_.journey_step(track, point, jp);
    if (js.end) journeys_.remove(entry);
    // Ended journeys leave their entry in journey_order_ behind; keep that
    // queue from outgrowing the table.
    if (journey_order_.size() > 2 * limits_.journeys + 16) {
        std::erase_if(journey_order_, [&](const auto& e) { return journeys_.id(e.first) != e.second; });
    }
}

// The oldest journey still followed; entries of ended ones are skipped.
void Timeline::forget_oldest_journey() {
    // Oldest means begun first: a later step does not move a journey back in the queue.
    while (!journey_order_.empty()) {
        const auto [entry, id] = journey_order_.front();
        journey_order_.pop_front();
        if (journeys_.id(entry) == id) {
            journeys_.remove(entry);
            return;
        }
    }
}

void Timeline::finish() {
    // Closing takes the slices off their stacks, so a second call tells nothing more.
    for (const Track& t : tracks_) close_from(t, stacks_[t.index].slices, 0, last_timestamp_, kOpenAtEnd);
}

}  // namespace qm::json::records
