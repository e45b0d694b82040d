// What the converter hands to an output format: each occurrence in trace
// order, decoded or not, framed and written by the format's sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fast_stream.h"
#include "quillmark/consumer_trace_event.h"

namespace qm::json {

struct EventRule;

// An event name made ready for output once and reused for each occurrence.
struct EventName {
    std::string_view text;            // as the trace announced it
    std::string_view short_name;      // without its first path element, the provider
    std::string json;                 // the name as a JSON string
    std::string category;             // first path element, as a JSON string
    size_t slot = 0;                  // what the sink's add_name gave for it
    const EventRule* rule = nullptr;  // its timeline rule, when a description names it
};
EventName make_event_name(std::string_view name);

struct Occurrence {
    uint64_t seq = 0;  // position among the trace's occurrences, from 0
    uint64_t timestamp = 0;
    uint32_t id = 0;
    const EventName* name = nullptr;  // null when the id was never announced
    std::span<const uint8_t> raw;     // the payload, valid during the call only
};

// A decoded record that writes itself as one JSON object.
class RecordJson {
  public:
    RecordJson(const ConsumerTraceEvent_t& event, void* record) : event_(&event), record_(record) {}
    // A record rendered earlier (on another thread), written as it stands.
    explicit RecordJson(std::string_view text) : text_(text) {}
    void write(FastStream& stream) const;

  private:
    const ConsumerTraceEvent_t* event_ = nullptr;
    void* record_ = nullptr;
    std::string_view text_;
};

class EventSink {
  public:
    virtual ~EventSink() = default;

    virtual void begin() {}
    // The timestamp of the trace's first occurrence, filtered out or not.
    virtual void trace_start(uint64_t) {}
    // Once per distinct name, before its first occurrence; the result is kept
    // in the name's slot.
    virtual size_t add_name(const EventName&) { return 0; }
    virtual void decoded(const Occurrence& occ, const RecordJson& record) = 0;
    // An occurrence whose payload could not be decoded, with the reason.
    virtual void undecoded(const Occurrence& occ, std::string_view reason) = 0;
    // After the last occurrence, also when the trace ended in a fault.
    virtual void end() {}
    // A message of the library's logger, whether or not it is shown.
    virtual void library_message(bool /*error*/, std::string_view /*text*/) {}
};

}  // namespace qm::json
