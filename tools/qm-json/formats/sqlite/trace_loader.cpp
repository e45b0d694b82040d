/*
 * Spreads one trace's occurrences over its part files. Each decoded record goes straight to the
 * writer holding its event table, and every occurrence also goes through two pipes, whose threads
 * derive the occurrence rows and the timeline rows and queue them on their own parts. Counts and
 * timestamps are gathered on the converting thread. begin() must come first, a name must be added
 * before its occurrences, and close() drains the pipes, finishes the parts and hands the results
 * over in the summary.
 */
#include "qm-json/formats/sqlite/trace_loader.h"

namespace qm::json::formats::sqlite {

TraceLoader::TraceLoader(Setup setup) : setup_(std::move(setup)) {}

TraceLoader::~TraceLoader() {
    // The pipes' threads write into the parts: they stop first.
    to_occurrences_.reset();
    to_timeline_.reset();
    // Both hold references to writers in parts_, which therefore goes last.
    occurrence_rows_.reset();
    timeline_rows_.reset();
    parts_.clear();
}

void TraceLoader::begin() {
    FileSetup file;
    file.trace = setup_.trace;
    // The files are the output's: its temporary (empty) and files named
    // after it, removed with it.
    for (const std::string& path : setup_.parts) {
        // All parts share one failure flag, so a failure in one stops the work of the others.
        parts_.push_back(std::make_unique<SqliteWriter>(path, file, *setup_.failed));
    }
    occurrence_rows_ = std::make_unique<OccurrenceRows>(*parts_[Parts::kOccurrences], setup_.rules,
                                                        setup_.trace, setup_.with_json);
    timeline_rows_ = std::make_unique<TimelineRows>(*parts_[Parts::kTimeline], setup_.rules, setup_.trace);
    to_occurrences_ =
        std::make_unique<BatchPipe<Command>>([this](const Batch<Command>& b) { apply_occurrences(b); });
    to_timeline_ =
        std::make_unique<BatchPipe<Command>>([this](const Batch<Command>& b) { apply_timeline(b); });
}

void TraceLoader::apply_occurrences(const Batch<Command>& batch) {
    for (const Command& c : batch.commands) {
        if (c.kind == Command::Kind::decoded) {
            occurrence_rows_->decoded(*c.name, c.seq, c.timestamp, batch.bytes_at(c.at, c.size));
        } else if (c.kind == Command::Kind::undecoded) {
            occurrence_rows_->undecoded(c.name, c.seq, c.timestamp, batch.bytes_at(c.at, c.size),
                                        batch.bytes_at(c.reason_at, c.reason_size));
        }
    }
}

void TraceLoader::apply_timeline(const Batch<Command>& batch) {
    for (const Command& c : batch.commands) {
        switch (c.kind) {
            case Command::Kind::start:
                timeline_rows_->start(c.timestamp);
                break;
            case Command::Kind::decoded:
                timeline_rows_->decoded(*c.name, c.seq, c.timestamp, batch.bytes_at(c.at, c.size));
                break;
            case Command::Kind::undecoded:
                timeline_rows_->undecoded(c.name, c.id, c.seq, c.timestamp);
                break;
            case Command::Kind::finish:
                timeline_rows_->finish();
                break;
        }
    }
}

// The offsets from keep() only mean something in the batch they were made in, so both texts and
// the command have to go into the same one.
void TraceLoader::send(BatchPipe<Command>& to, Command c, std::string_view text, std::string_view reason) {
    Batch<Command>& b = to.current();
    c.size = text.size();
    c.at = b.keep(text);
    c.reason_size = reason.size();
    c.reason_at = b.keep(reason);
    to.push(c);
}

void TraceLoader::trace_start(uint64_t timestamp) {
    start_ = timestamp;
    Command c;
    c.kind = Command::Kind::start;
    c.timestamp = timestamp;
    to_timeline_->push(c);
}

size_t TraceLoader::add_name(const records::EventName& name) {
    // Held by pointer because queued commands carry the address of a LoadedName, which must not
    // move when names_ grows. The slot is the index in names_, by which later occurrences find it.
    auto n = std::make_unique<LoadedName>();
    n->text = std::string(name.text);
    n->rule = name.rule;
    n->slot = names_.size();
    n->part = Parts::of_table(n->slot);
    parts_[n->part]->define_table(n->slot, n->rule);
    names_.push_back(std::move(n));
    return names_.size() - 1;
}

void TraceLoader::counted(uint64_t timestamp) {
    // Compares with the occurrence just before, not with the highest so far. Equal timestamps are
    // in order; 5, 7, 6 is not, and nothing sets the flag back.
    if (last_timestamp_ && timestamp < *last_timestamp_) monotonic_ = false;
    last_timestamp_ = timestamp;
    ++occurrences_;
}

void TraceLoader::decoded(const engine::Occurrence& occ, const records::RecordJson& record) {
    counted(occ.timestamp);
    LoadedName& name = *names_[occ.name->slot];
    if (name.occurrences++ == 0) name.first_timestamp = occ.timestamp;
    name.last_timestamp = occ.timestamp;
    // The text as it came from another thread, or rendered here.
    const std::string_view* rendered = record.rendered();
    // The view may point into render_, which the next record uses again; the event row and both
    // sends each copy the text.
    const std::string_view json = rendered != nullptr ? *rendered : render_.read(record, false, true).text();
    parts_[name.part]->event_row(name.slot, occ.seq, json);
    Command c;
    c.kind = Command::Kind::decoded;
    c.name = &name;
    c.seq = occ.seq;
    c.timestamp = occ.timestamp;
    send(*to_occurrences_, c, json);
    send(*to_timeline_, c, json);
}

void TraceLoader::undecoded(const engine::Occurrence& occ, std::string_view reason) {
    counted(occ.timestamp);
    // Without an announced name there is no slot to count under, so the occurrence goes into
    // unannounced_. Otherwise it adds to both counts of its name: ten decoded and two undecoded
    // give 12 occurrences, 2 of them undecoded.
    LoadedName* name = occ.name != nullptr ? names_[occ.name->slot].get() : nullptr;
    if (name != nullptr) {
        if (name->occurrences++ == 0) name->first_timestamp = occ.timestamp;
        name->last_timestamp = occ.timestamp;
        ++name->undecoded;
    } else {
        ++unannounced_;
    }
    Command c;
    c.kind = Command::Kind::undecoded;
    c.id = occ.id;
    c.name = name;
    c.seq = occ.seq;
    c.timestamp = occ.timestamp;
    send(*to_occurrences_, c, std::string_view(reinterpret_cast<const char*>(occ.raw.data()), occ.raw.size()),
         reason);
    // The timeline gets neither the raw bytes nor the reason, only the id, name, seq and time.
    to_timeline_->push(c);
}

void TraceLoader::end() {
    Command c;
    c.kind = Command::Kind::finish;
    to_timeline_->push(c);
}

bool TraceLoader::close(std::string_view fault, TraceSummary& summary) {
    // A second call repeats the first one's result and leaves its summary untouched.
    if (closed_) return error_.empty();
    closed_ = true;
    if (to_timeline_ == nullptr) {
        error_ = "the database was never begun";
        return false;
    }
    // The pipes' threads queue rows on the parts, so both are drained before any part commits;
    // rows arriving after that commit would be missing from it.
    to_occurrences_->drain();
    to_timeline_->drain();
    for (const auto& part : parts_) {
        // Every part is finished even after one has failed, and the first error is kept.
        if (!part->finish() && error_.empty()) error_ = part->error();
    }
    summary.trace = setup_.trace;
    summary.parts = setup_.parts;
    summary.tables.resize(names_.size());
    for (size_t slot = 0; slot < names_.size(); ++slot) {
        // Copied now because the layouts go with the parts below; a slot without a table keeps an
        // empty layout.
        if (const TableLayout* t = parts_[names_[slot]->part]->event_rows().table(slot))
            summary.tables[slot] = *t;
    }
    // Only now may the names leave: the drained commands pointed at them, and the loop above still
    // read their parts.
    summary.names = std::move(names_);
    summary.start_timestamp = start_;
    summary.end_timestamp = last_timestamp_;
    summary.occurrences = occurrences_;
    summary.unannounced = unannounced_;
    summary.monotonic = monotonic_;
    summary.device_id = occurrence_rows_->device_id();
    summary.fault = std::string(fault);
    to_occurrences_.reset();
    to_timeline_.reset();
    occurrence_rows_.reset();
    timeline_rows_.reset();
    parts_.clear();
    return error_.empty();
}

}  // namespace qm::json::formats::sqlite
