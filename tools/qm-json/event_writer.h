// Frames the occurrences of a trace in one of the output formats:
//   jsonl   one object per line;
//   json    one array of the same objects;
//   chrome  the Trace Event Format, instant events with the record as args.
// The record's own text comes from the plug-in's to_json between
// begin_event and end_event.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "text_buffer.h"

namespace qm::json {

enum class Format { jsonl, json, chrome };

// An event name made ready for output once and reused for each occurrence.
struct EventName {
    std::string json;      // the name as a JSON string
    std::string category;  // chrome: first path element, as a JSON string
};
EventName make_event_name(std::string_view name);

class EventWriter {
  public:
    EventWriter(TextBuffer& out, Format format) : out_(out), format_(format) {}

    void begin();
    void begin_event(const EventName& name, uint64_t timestamp);
    void end_event();
    // An occurrence written without decoded data. name is null when the id
    // was never announced; then the id is written too.
    void failed_event(const EventName* name, uint32_t id, uint64_t timestamp, std::span<const uint8_t> raw,
                      std::string_view reason);
    void end();

  private:
    void separate();
    void put_timestamp(uint64_t timestamp);

    TextBuffer& out_;
    Format format_;
    bool first_ = true;
    std::string scratch_;
};

}  // namespace qm::json
