/*
 * Stores sink calls as small entries whose strings lie end to end in one byte buffer, and later
 * turns the entries back into calls on another sink. Entries refer to text by offset and size and
 * to names by index, so the buffer may grow during recording without leaving a stale pointer.
 * Replay hands out views into that buffer, so a recording must stay unchanged while it is played.
 */
#include "parallel/recorded_sink.h"

namespace qm::json {

RecordedSink::RecordedSink(Recording& into, bool with_text)
    : into_(into), with_text_(with_text), text_(TextBuffer::to_string(&into.bytes)), stream_(text_) {}

void RecordedSink::trace_start(uint64_t timestamp) {
    Recording::Call call;
    call.kind = Recording::Call::Kind::trace_start;
    call.timestamp = timestamp;
    into_.calls.push_back(call);
}

// The index returned here is what call_for later reads from occ.name->slot, so it must stay the
// name's position in names.
size_t RecordedSink::add_name(const EventName& name) {
    into_.names.push_back(Recording::Name{std::string(name.text), name.rule});
    return into_.names.size() - 1;
}

Recording::Call RecordedSink::call_for(Recording::Call::Kind kind, const Occurrence& occ) const {
    Recording::Call call;
    call.kind = kind;
    call.id = occ.id;
    call.name = occ.name != nullptr ? occ.name->slot : Recording::kNoName;
    call.seq = occ.seq;
    call.timestamp = occ.timestamp;
    return call;
}

void RecordedSink::decoded(const Occurrence& occ, const RecordJson& record) {
    Recording::Call call = call_for(Recording::Call::Kind::decoded, occ);
    if (with_text_) {
        call.text = into_.bytes.size();
        record.write(stream_);
        // Text still held by text_ would be missing from bytes: text_size would come out too
        // small, and a later direct append could land ahead of it.
        text_.flush();
        call.text_size = into_.bytes.size() - call.text;
    }
    into_.calls.push_back(call);
}

void RecordedSink::undecoded(const Occurrence& occ, std::string_view reason) {
    Recording::Call call = call_for(Recording::Call::Kind::undecoded, occ);
    // Payload and reason are stored back to back: with 10 bytes already held, a 3-byte payload
    // gets text 10 and the reason starts at 13.
    call.text = into_.bytes.size();
    call.text_size = occ.raw.size();
    into_.bytes.append(reinterpret_cast<const char*>(occ.raw.data()), occ.raw.size());
    call.reason = into_.bytes.size();
    call.reason_size = reason.size();
    into_.bytes.append(reason);
    into_.calls.push_back(call);
}

void RecordedSink::library_message(bool error, std::string_view text) {
    Recording::Call call;
    call.kind = Recording::Call::Kind::message;
    call.error = error;
    call.text = into_.bytes.size();
    call.text_size = text.size();
    into_.bytes.append(text);
    into_.calls.push_back(call);
}

const EventName* Replay::name_for(const Recording::Name& name) {
    auto [it, fresh] = names_.try_emplace(name.text);
    if (fresh) {
        // The EventName views the map's own key, not the recording's string, which clear()
        // discards between chunks. Keys of an unordered_map stay in place when it rehashes, so the
        // views hold as long as names_ does.
        it->second = std::make_unique<EventName>(make_event_name(it->first));
        it->second->rule = name.rule;
        // The rule is set before this call so that the sink sees it; the slot exists only once the
        // sink has answered.
        it->second->slot = sink_.add_name(*it->second);
    }
    return it->second.get();
}

void Replay::play(const Recording& recording) {
    // A name is looked up once per chunk; new names reach the sink at their
    // first occurrence, not before.
    chunk_names_.assign(recording.names.size(), nullptr);
    const char* bytes = recording.bytes.data();
    for (const Recording::Call& call : recording.calls) {
        if (call.kind == Recording::Call::Kind::trace_start) {
            sink_.trace_start(call.timestamp);
            continue;
        }
        if (call.kind == Recording::Call::Kind::message) {
            sink_.library_message(call.error, std::string_view(bytes + call.text, call.text_size));
            continue;
        }
        Occurrence occ;
        occ.seq = call.seq;
        occ.timestamp = call.timestamp;
        occ.id = call.id;
        if (call.name != Recording::kNoName) {
            // A reference, so that the lookup below fills the table for the chunk's later calls.
            const EventName*& name = chunk_names_[call.name];
            if (name == nullptr) name = name_for(recording.names[call.name]);
            occ.name = name;
        }
        if (call.kind == Recording::Call::Kind::decoded) {
            sink_.decoded(occ, RecordJson(std::string_view(bytes + call.text, call.text_size)));
        } else {
            occ.raw = std::span(reinterpret_cast<const uint8_t*>(bytes + call.text), call.text_size);
            sink_.undecoded(occ, std::string_view(bytes + call.reason, call.reason_size));
        }
    }
}

}  // namespace qm::json
