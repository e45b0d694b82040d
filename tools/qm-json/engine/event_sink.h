// What the converter hands to an output format: each occurrence in trace
// order, decoded or not, framed and written by the format's sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qm-json/records/event_name.h"
#include "qm-json/records/record_json.h"

namespace qm::json::engine {

struct Occurrence {
    uint64_t seq = 0;  // position among the trace's occurrences, from 0
    uint64_t timestamp = 0;
    uint32_t id = 0;
    const records::EventName* name = nullptr;  // null when the id was never announced
    std::span<const uint8_t> raw;              // the payload, valid during the call only
};

class EventSink {
  public:
    virtual ~EventSink() = default;

    virtual void begin() {}
    // The timestamp of the trace's first occurrence, filtered out or not.
    virtual void trace_start(uint64_t) {}
    // Once per distinct name, before its first occurrence; the result is kept
    // in the name's slot.
    virtual size_t add_name(const records::EventName&) { return 0; }
    virtual void decoded(const Occurrence& occ, const records::RecordJson& record) = 0;
    // An occurrence whose payload could not be decoded, with the reason.
    virtual void undecoded(const Occurrence& occ, std::string_view reason) = 0;
    // What the sink reads of decoded records: on several threads, the
    // workers prepare exactly that (a sink must not read more).
    virtual records::RecordNeeds record_needs() const { return {}; }
    // After the last occurrence, also when the trace ended in a fault.
    virtual void end() {}
    // A message of the library's logger, whether or not it is shown.
    virtual void library_message(bool /*error*/, std::string_view /*text*/) {}
};

}  // namespace qm::json::engine
