// For the formats whose state runs through the whole trace (the timeline,
// the database, the html page, the statistics), a worker cannot write its chunk's output
// itself. It does the per-occurrence work instead (decoding each record,
// reading its fields, rendering its text as far as the sink reads them) and
// records the calls its sink would have received; one thread then replays
// the chunks' recordings in trace order into the real sink, which so sees
// exactly the calls of a sequential conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qm-json/engine/event_sink.h"
#include "qm-json/output/fast_stream.h"
#include "qm-json/output/text_buffer.h"
#include "qm-json/records/field_reader.h"

namespace qm::json::engine {

// One chunk's calls. Kept between chunks so that its memory is reused.
struct Recording {
    struct Call {
        enum class Kind : uint8_t { trace_start, decoded, undecoded, message };
        Kind kind = Kind::decoded;
        bool error = false;      // message: a data problem
        bool has_text = false;   // decoded: its JSON text is in bytes
        bool rewritten = false;  // decoded: that text has the sink's rewrite made
        uint32_t id = 0;
        size_t name = kNoName;  // index into names
        uint64_t seq = 0;
        uint64_t timestamp = 0;
        size_t text = 0;  // in bytes: the record's JSON, the raw payload or the message
        size_t text_size = 0;
        size_t reason = 0;  // undecoded: in bytes
        size_t reason_size = 0;
        // decoded: the shape the record's fields follow (null: none read, or
        // read from the text), its values and their strings.
        const records::RecordShape* shape = nullptr;
        size_t values = 0;  // in values
        size_t value_count = 0;
        size_t field_bytes = 0;
        size_t field_bytes_size = 0;
    };
    static constexpr size_t kNoName = SIZE_MAX;

    std::vector<Call> calls;
    // In the order the sink first heard of them, each with the timeline
    // rule the conversion found for it.
    struct Name {
        std::string text;
        const records::EventRule* rule = nullptr;
    };
    std::vector<Name> names;
    std::string bytes;
    std::vector<records::FieldValue> values;
    std::string field_bytes;

    void clear() {
        calls.clear();
        names.clear();
        bytes.clear();
        values.clear();
        field_bytes.clear();
    }
};

class RecordedSink final : public EventSink {
  public:
    // needs: what the real sink reads of each decoded record. fields reads
    // them, and keeps their shapes for as long as the recording is used.
    RecordedSink(Recording& into, records::RecordNeeds needs, records::FieldReader& fields);

    void trace_start(uint64_t timestamp) override;
    size_t add_name(const records::EventName& name) override;
    void decoded(const Occurrence& occ, const records::RecordJson& record) override;
    void undecoded(const Occurrence& occ, std::string_view reason) override;
    void library_message(bool error, std::string_view text) override;

  private:
    Recording::Call call_for(Recording::Call::Kind kind, const Occurrence& occ) const;
    void render(const records::RecordJson& record, Recording::Call& call);
    void rewrite(Recording::Call& call);

    Recording& into_;
    records::RecordNeeds needs_;
    records::FieldReader& fields_;
    output::TextBuffer text_;
    output::FastStream stream_;
    std::string rewritten_;
};

// Feeds recordings to a sink chunk after chunk. It keeps the names for the
// sink, one EventName per distinct name, announced to the sink (add_name)
// before its first occurrence, as a sequential conversion does.
class Replay {
  public:
    explicit Replay(EventSink& sink) : sink_(sink) {}
    void play(const Recording& recording);

  private:
    const records::EventName* name_for(const Recording::Name& name);

    EventSink& sink_;
    std::unordered_map<std::string, std::unique_ptr<records::EventName>> names_;
    std::vector<const records::EventName*> chunk_names_;  // the recording's name index -> ours
};

}  // namespace qm::json::engine
