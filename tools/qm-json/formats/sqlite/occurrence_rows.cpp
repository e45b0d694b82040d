/*
 * Fills the occurrences, slices and journey_steps tables through a SqliteWriter. One class parses
 * each decoded record, writes the occurrence's row with its session and looks for the device until
 * a record names it. The other hands occurrences to a timeline and, as its listener, writes the
 * slices and steps it reports; those callbacks read the record last parsed and a map from process
 * to session. Values go in by position, so the calls between begin_row and end_row must follow the
 * column order of the CREATE statements.
 */
#include "qm-json/formats/sqlite/occurrence_rows.h"

#include <algorithm>

#include "qm-json/formats/sqlite/schema.h"
#include "qm-json/output/json_text.h"

namespace qm::json::formats::sqlite {

OccurrenceRows::OccurrenceRows(SqliteWriter& into, const records::TimelineRules* rules, int64_t trace,
                               bool with_json)
    : into_(into), rules_(rules), trace_(trace), with_json_(with_json) {
    into_.exec(schema::occurrences_table(with_json));
    // The count must match the table: seven columns, or eight when data stands between session_id
    // and raw.
    insert_ = into_.insert_into("occurrences", with_json ? 8 : 7);
}

void OccurrenceRows::decoded(const LoadedName& name, uint64_t seq, uint64_t timestamp,
                             std::string_view json) {
    // The view stays in a member because look_for_device reads the same record after the row is
    // written.
    view_ = parsed_.parse(json);
    const std::optional<uint64_t> session =
        view_.find_unsigned(name.rule != nullptr ? std::string_view(name.rule->session_field) : "session_id");
    SqliteWriter& w = into_;
    w.begin_row(insert_);
    w.integer(trace_);
    w.unsigned_integer(seq);
    w.unsigned_integer(timestamp);
    // Slots count from 0 and events from 1: slot 0 is event 1. The event column joins to
    // event_names, so its rows must use the same numbers.
    w.unsigned_integer(name.slot + 1);
    if (session) {
        w.unsigned_integer(*session);
    } else {
        w.null();
    }
    if (with_json_) w.text(json);
    w.null();
    w.null();
    w.end_row();
    if (!device_) look_for_device(name);
}

// Writes the payload and the reason where a decoded row has NULLs. The record is not parsed, so
// the session is NULL and the device is not looked for.
void OccurrenceRows::undecoded(const LoadedName* name, uint64_t seq, uint64_t timestamp, std::string_view raw,
                               std::string_view reason) {
    SqliteWriter& w = into_;
    w.begin_row(insert_);
    w.integer(trace_);
    w.unsigned_integer(seq);
    w.unsigned_integer(timestamp);
    if (name != nullptr) {
        w.unsigned_integer(name->slot + 1);
    } else {
        w.null();
    }
    w.null();
    // Without this NULL, raw and reason would each land one column too early in a table that has
    // data.
    if (with_json_) w.null();
    w.blob(raw);
    w.text(reason);
    w.end_row();
}

// The device is named by the first record with the description's device
// field; only events that may hold it are looked into.
void OccurrenceRows::look_for_device(const LoadedName& name) {
    // Grown before the reference below is taken, since a resize may move the elements.
    if (device_in_.size() <= name.slot) device_in_.resize(name.slot + 1, -1);
    int8_t& in = device_in_[name.slot];
    const std::string_view field = rules_ != nullptr ? std::string_view(rules_->device_field) : "device_id";
    // Worked out once per slot: the rule's fields are searched at the slot's first record, and a 0
    // spares the later ones the lookup. An event without a rule has no field list to consult, so
    // each of its records is looked into.
    if (in < 0) {
        in =
            name.rule == nullptr || std::any_of(name.rule->fields.begin(), name.rule->fields.end(),
                                                [&](const records::FieldType& f) { return f.path == field; });
    }
    if (in == 0) return;
    // A negative or fractional number leaves device_ empty, so a later record can still name the
    // device.
    if (const auto n = view_.number(field); n && n->kind == records::Number::Kind::unsigned_integer) {
        device_ = n->u;
    } else if (n && n->kind == records::Number::Kind::signed_integer && n->i >= 0) {
        device_ = static_cast<uint64_t>(n->i);
    }
}

namespace {

// A slice's session is a column of its own, not a process of a viewer's:
// sessions keep their number far past a viewer's few thousand, while the
// timeline's memory stays bounded (a hundred bytes or so a session).
records::TimelineLimits sessions_kept() {
    records::TimelineLimits limits;
    // 1u << 20 is 1,048,576 processes.
    limits.processes = 1u << 20;
    return limits;
}

}  // namespace

TimelineRows::TimelineRows(SqliteWriter& into, const records::TimelineRules* rules, int64_t trace)
    : into_(into), rules_(rules), trace_(trace), timeline_(rules, *this, sessions_kept()) {
    // Both tables must exist before their inserts are prepared below.
    into_.exec(std::string(schema::kSlices) + "; " + schema::kJourneySteps);
    insert_slice_ = into_.insert_into("slices", 11);
    insert_step_ = into_.insert_into("journey_steps", 10);
}

void TimelineRows::decoded(const LoadedName& name, uint64_t seq, uint64_t timestamp, std::string_view json) {
    if (name.rule == nullptr || (!name.rule->slice && !name.rule->journey)) {
        // Only slices and journeys make rows here: of any other occurrence
        // the timeline needs its time alone (it closes what is still open
        // at the last), not its record.
        view_ = records::RecordView();
        timeline_.decoded(seq, name.text, nullptr, timestamp, {}, view_);
        return;
    }
    // put_key reads the key from view_, not from an argument, so the record has to be parsed
    // before the timeline can report a step of it.
    view_ = parsed_.parse(json);
    timeline_.decoded(seq, name.text, name.rule, timestamp, json, view_);
}

void TimelineRows::undecoded(const LoadedName* name, uint32_t id, uint64_t seq, uint64_t timestamp) {
    // For id 7 this is "unknown id 7". The string is a local of its own because the timeline gets
    // only a view of it, which must hold through the call.
    const std::string unknown = name == nullptr ? "unknown id " + std::to_string(id) : std::string();
    timeline_.undecoded(seq, name != nullptr ? std::string_view(name->text) : std::string_view(unknown),
                        name != nullptr ? name->rule : nullptr, timestamp, "{}");
}

// Subtracts the smaller timestamp from the larger, as an unsigned difference below zero would
// wrap: with a start of 2000000000, a timestamp of 1500000000 gives -0.5. Before start() was
// called the result is 0.
double TimelineRows::seconds(uint64_t timestamp) const {
    const uint64_t start = start_.value_or(timestamp);
    return timestamp >= start ? static_cast<double>(timestamp - start) / 1e9
                              : -static_cast<double>(start - timestamp) / 1e9;
}

std::string_view TimelineRows::stage_name(const records::Track& track) const {
    if (track.stage == records::Track::kNoStage || rules_ == nullptr) return {};
    return rules_->stages[track.stage];
}

void TimelineRows::process(uint32_t process, std::optional<uint64_t> session) {
    // A process without a session gets no entry, which put_session turns into NULL.
    if (session) sessions_[process] = *session;
}

void TimelineRows::put_session(const records::Track& track) {
    const auto it = sessions_.find(track.process);
    if (it != sessions_.end()) {
        into_.unsigned_integer(it->second);
    } else {
        into_.null();
    }
}

void TimelineRows::instant(const records::Track& track, const records::TimelinePoint& point,
                           std::string_view unmatched) {
    if (unmatched.empty()) return;
    // An end without a begin: a slice row of its own, so that nothing of the
    // timeline is missing from the table.
    const records::EventRule* rule = point.rule;
    SqliteWriter& w = into_;
    w.begin_row(insert_slice_);
    w.integer(trace_);
    w.text(stage_name(track));
    if (rule != nullptr && rule->slice) {
        w.text(rules_->slice_names[rule->slice->name]);
    } else {
        w.null();
    }
    put_session(track);
    w.unsigned_integer(point.timestamp);
    w.real(seconds(point.timestamp));
    // Duration and begin_seq stay NULL, as no begin is known; the point's own seq goes into
    // end_seq.
    w.null();
    w.null();
    w.unsigned_integer(point.seq);
    w.text("unmatched");
    w.text(unmatched);
    w.end_row();
}

void TimelineRows::slice(const records::SliceSpan& span) {
    SqliteWriter& w = into_;
    w.begin_row(insert_slice_);
    w.integer(trace_);
    w.text(stage_name(span.track));
    w.text(rules_->slice_names[span.name]);
    put_session(span.track);
    w.unsigned_integer(span.begin.timestamp);
    w.real(seconds(span.begin.timestamp));
    w.unsigned_integer(span.end_timestamp - span.begin.timestamp);
    w.unsigned_integer(span.begin.seq);
    // With an end event the row carries its seq and no reason; without one, end_seq is NULL and
    // the reason tells why the slice was closed.
    if (span.end) {
        w.unsigned_integer(span.end->seq);
        w.text("closed");
        w.null();
    } else {
        w.null();
        w.text("open");
        w.text(span.open_reason);
    }
    w.end_row();
}

void TimelineRows::journey_step(const records::Track&, const records::TimelinePoint& point,
                                const records::JourneyPoint& step) {
    SqliteWriter& w = into_;
    w.begin_row(insert_step_);
    w.integer(trace_);
    w.unsigned_integer(step.id);
    w.integer(step.step);
    w.unsigned_integer(step.journey);
    w.unsigned_integer(point.seq);
    if (step.step > 0) {
        // The cast turns a wrapped difference back into a negative one: a step at 900 after one at
        // 1000 gives -100.
        w.integer(static_cast<int64_t>(point.timestamp - step.previous_timestamp));
    } else {
        w.null();
    }
    if (step.step > 0 && step.previous_stage != records::Track::kNoStage) {
        w.unsigned_integer(step.previous_stage);
    } else {
        w.null();
    }
    w.integer(step.last ? 1 : 0);
    // Fills the last two columns, key and key_value, from the record in view_.
    put_key(*point.rule, step);
    w.end_row();
}

// What a journey follows, on its first step: the key's parts by the names
// the description gives them; on every step the last part on its own.
void TimelineRows::put_key(const records::EventRule& rule, const records::JourneyPoint& step) {
    SqliteWriter& w = into_;
    const std::vector<std::string>& paths = rule.journey->key;
    if (step.step > 0) {
        w.null();
        put_number(paths.empty() ? std::nullopt : view_.number(paths.back()));
        return;
    }
    // Names are looked up by the journey's kind; a part without a name is written under its field
    // path.
    const std::vector<std::string>* names =
        step.journey < rules_->journey_keys.size() ? &rules_->journey_keys[step.journey] : nullptr;
    key_.assign(1, '{');
    // Overwritten on each pass, so it ends as the last path's number: a key of {"session": 242,
    // "id": 17} leaves 17 for key_value. A part that the record lacks is null in the text, and
    // NULL in key_value when it is the last.
    std::optional<records::Number> last;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) key_ += ", ";
        output::append_json_string(key_, names != nullptr && i < names->size() ? (*names)[i] : paths[i]);
        key_ += ": ";
        last = view_.number(paths[i]);
        if (last) {
            key_ += last->text();
        } else {
            key_ += "null";
        }
    }
    key_ += "}";
    w.text(key_);
    put_number(last);
}

// The key_value column has no declared type, so SQLite keeps an integer or a real as it is bound.
void TimelineRows::put_number(const std::optional<records::Number>& n) {
    SqliteWriter& w = into_;
    if (!n) {
        w.null();
    } else if (n->kind == records::Number::Kind::signed_integer) {
        w.integer(n->i);
    } else if (n->kind == records::Number::Kind::unsigned_integer) {
        w.unsigned_integer(n->u);
    } else {
        w.real(n->d);
    }
}

}  // namespace qm::json::formats::sqlite
