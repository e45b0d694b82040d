/*
 * Flattens one chunk's sink calls into entries that refer to shared buffers by offset and size,
 * then rebuilds the calls from them. Offsets are used because the buffers may move as they grow.
 * RecordedSink appends a call's bytes first and its entry last, so entries stand in call order.
 * Replay takes plain pointers into the buffers, so the recording must be complete and unchanged
 * while it is played. Shapes are held by pointer and must outlive the replay.
 */
#include "qm-json/engine/parallel/recorded_sink.h"

#include "qm-json/records/record_shape.h"

namespace qm::json::engine {

// The stream writes through text_ into into.bytes, which other methods also append to directly.
// Every rendering therefore ends with a flush, which keeps the bytes in call order and the offsets
// right.
RecordedSink::RecordedSink(Recording& into, records::RecordNeeds needs, records::FieldReader& fields)
    : into_(into),
      needs_(needs),
      fields_(fields),
      text_(output::TextBuffer::to_string(&into.bytes)),
      stream_(text_) {}

void RecordedSink::trace_start(uint64_t timestamp) {
    Recording::Call call;
    call.kind = Recording::Call::Kind::trace_start;
    call.timestamp = timestamp;
    into_.calls.push_back(call);
}

// The index counts within this recording only. call_for reads it back from the name's slot, and
// Replay maps it to a name of its own.
size_t RecordedSink::add_name(const records::EventName& name) {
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

void RecordedSink::render(const records::RecordJson& record, Recording::Call& call) {
    call.text = into_.bytes.size();
    record.write(stream_);
    // The size is measured from bytes, so the text must have left the buffer first.
    text_.flush();
    call.text_size = into_.bytes.size() - call.text;
    call.has_text = true;
}

void RecordedSink::rewrite(Recording::Call& call) {
    // The text is the last in bytes: a rewrite takes its place.
    const std::string_view text(into_.bytes.data() + call.text, call.text_size);
    // A result that starts at the same address means nothing changed. Otherwise the old text is
    // cut off and the new one appended: text at 100 of size 40 that becomes 50 bytes long shrinks
    // bytes to 100, then grows it to 150.
    const std::string_view done = needs_.rewrite(text, rewritten_);
    if (done.data() != text.data()) {
        into_.bytes.resize(call.text);
        into_.bytes.append(done);
        call.text_size = done.size();
    }
    // Set even when the text came back unchanged, since the rewrite has been applied either way.
    call.rewritten = true;
}

// Fields and text are produced in one pass where both are needed. If no shape comes back, the
// entry carries text alone, without the rewrite. A sink that needs neither gets an entry with no
// text and no values.
void RecordedSink::decoded(const Occurrence& occ, const records::RecordJson& record) {
    Recording::Call call = call_for(Recording::Call::Kind::decoded, occ);
    if (needs_.fields && record.event() != nullptr) {
        call.text = into_.bytes.size();
        const records::RecordShape* shape =
            fields_.read(*record.event(), record.record(), needs_.text ? &stream_ : nullptr);
        text_.flush();
        call.text_size = into_.bytes.size() - call.text;
        call.has_text = needs_.text;
        if (shape != nullptr) {
            // Text that will be parsed for its fields stays as rendered.
            if (needs_.text && needs_.rewrite != nullptr) rewrite(call);
            call.shape = shape;
            // The values and their strings are copied out because the same reader serves the
            // chunk's next record too.
            call.values = into_.values.size();
            call.value_count = fields_.values().size();
            into_.values.insert(into_.values.end(), fields_.values().begin(), fields_.values().end());
            call.field_bytes = into_.field_bytes.size();
            call.field_bytes_size = fields_.bytes().size();
            into_.field_bytes.append(fields_.bytes());
        } else if (!needs_.text) {
            render(record, call);  // the fields come from the text
        }
    } else if (needs_.fields || needs_.text) {
        render(record, call);
    }
    into_.calls.push_back(call);
}

// Payload and reason lie back to back. With 200 bytes already stored, a 16-byte payload starts at
// 200 and its reason at 216.
void RecordedSink::undecoded(const Occurrence& occ, std::string_view reason) {
    Recording::Call call = call_for(Recording::Call::Kind::undecoded, occ);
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

// The map outlives each recording, so the EventName is made from the map's own key, whose address
// survives rehashing. The unique_ptr likewise keeps the EventName in place for chunk_names_. The
// rule is taken from the first recording that brings the name; later ones find the entry ready.
const records::EventName* Replay::name_for(const Recording::Name& name) {
    auto [it, fresh] = names_.try_emplace(name.text);
    if (fresh) {
        it->second = std::make_unique<records::EventName>(records::make_event_name(it->first));
        it->second->rule = name.rule;
        it->second->slot = sink_.add_name(*it->second);
    }
    return it->second.get();
}

void Replay::play(const Recording& recording) {
    // A name is looked up once per chunk; new names reach the sink at their
    // first occurrence, not before.
    chunk_names_.assign(recording.names.size(), nullptr);
    const char* bytes = recording.bytes.data();
    // Another core wrote the recording: ask for what the next calls read
    // while this one is played.
    constexpr size_t kAhead = 6;
    const std::vector<Recording::Call>& calls = recording.calls;
    // Without a shape the record is built from its text alone; with one, the slices of values and
    // field_bytes that belong to this call are passed along.
    const auto record_of = [&](const Recording::Call& call) {
        const std::string_view text(bytes + call.text, call.text_size);
        if (call.shape == nullptr) return records::RecordJson(text);
        return records::RecordJson(
            *call.shape, std::span(recording.values.data() + call.values, call.value_count),
            std::string_view(recording.field_bytes.data() + call.field_bytes, call.field_bytes_size), text,
            call.has_text, call.rewritten);
    };
    for (size_t c = 0; c < calls.size(); ++c) {
        const Recording::Call& call = calls[c];
        // The last kAhead calls have nothing to fetch ahead: of 10 calls, c = 3 still asks for
        // call 9, and c = 4 asks for none.
        if (c + kAhead < calls.size()) {
            const Recording::Call& later = calls[c + kAhead];
            __builtin_prefetch(bytes + later.text);
            if (later.shape != nullptr) {
                __builtin_prefetch(recording.values.data() + later.values);
                __builtin_prefetch(recording.values.data() + later.values + 2);
            }
        }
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
            const records::EventName*& name = chunk_names_[call.name];
            if (name == nullptr) name = name_for(recording.names[call.name]);
            occ.name = name;
        }
        if (call.kind == Recording::Call::Kind::decoded) {
            sink_.decoded(occ, record_of(call));
        } else {
            // The span points into the recording and holds only as long as its bytes do. A decoded
            // call leaves raw unset, as its payload was not recorded.
            occ.raw = std::span(reinterpret_cast<const uint8_t*>(bytes + call.text), call.text_size);
            sink_.undecoded(occ, std::string_view(bytes + call.reason, call.reason_size));
        }
    }
}

}  // namespace qm::json::engine
