// For the formats whose state runs through the whole trace (the timeline,
// the database, the html page, the statistics), a worker cannot write its chunk's output
// itself. It does the per-occurrence work instead (decoding and rendering
// each record) and records the calls its sink would have received; one
// thread then replays the chunks' recordings in trace order into the real
// sink, which so sees exactly the calls of a sequential conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "event_sink.h"
#include "fast_stream.h"
#include "text_buffer.h"

namespace qm::json {

// One chunk's calls. Kept between chunks so that its memory is reused.
struct Recording {
    struct Call {
        enum class Kind : uint8_t { trace_start, decoded, undecoded, message };
        Kind kind = Kind::decoded;
        bool error = false;  // message: a data problem
        uint32_t id = 0;
        size_t name = kNoName;  // index into names
        uint64_t seq = 0;
        uint64_t timestamp = 0;
        size_t text = 0;  // in bytes: the record's JSON, the raw payload or the message
        size_t text_size = 0;
        size_t reason = 0;  // undecoded: in bytes
        size_t reason_size = 0;
    };
    static constexpr size_t kNoName = SIZE_MAX;

    std::vector<Call> calls;
    // In the order the sink first heard of them, each with the timeline
    // rule the conversion found for it.
    struct Name {
        std::string text;
        const EventRule* rule = nullptr;
    };
    std::vector<Name> names;
    std::string bytes;

    void clear() {
        calls.clear();
        names.clear();
        bytes.clear();
    }
};

class RecordedSink final : public EventSink {
  public:
    // with_text: render each decoded record (a sink that only counts does
    // not need the text).
    RecordedSink(Recording& into, bool with_text);

    void trace_start(uint64_t timestamp) override;
    size_t add_name(const EventName& name) override;
    void decoded(const Occurrence& occ, const RecordJson& record) override;
    void undecoded(const Occurrence& occ, std::string_view reason) override;
    void library_message(bool error, std::string_view text) override;

  private:
    Recording::Call call_for(Recording::Call::Kind kind, const Occurrence& occ) const;

    Recording& into_;
    bool with_text_;
    TextBuffer text_;
    FastStream stream_;
};

// Feeds recordings to a sink chunk after chunk. It keeps the names for the
// sink, one EventName per distinct name, announced to the sink (add_name)
// before its first occurrence, as a sequential conversion does.
class Replay {
  public:
    explicit Replay(EventSink& sink) : sink_(sink) {}
    void play(const Recording& recording);

  private:
    const EventName* name_for(const Recording::Name& name);

    EventSink& sink_;
    std::unordered_map<std::string, std::unique_ptr<EventName>> names_;
    std::vector<const EventName*> chunk_names_;  // the recording's name index -> ours
};

}  // namespace qm::json
