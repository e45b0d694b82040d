// JSON Lines (one object per line) or one JSON array of the same objects:
//   {"name": ..., "timestamp": ..., "data": <record>}
// An occurrence without decoded data has "data": null, its raw payload in
// hex and the reason, and the id when the name was never announced.
#pragma once

#include <string>
#include <vector>

#include "event_sink.h"
#include "fast_stream.h"
#include "text_buffer.h"

namespace qm::json {

class JsonSink final : public EventSink {
  public:
    enum class Framing { lines, array };
    JsonSink(TextBuffer& out, Framing framing) : out_(out), framing_(framing), stream_(out) {}

    void begin() override;
    size_t add_name(const EventName& name) override;
    void decoded(const Occurrence& occ, const RecordJson& record) override;
    void undecoded(const Occurrence& occ, std::string_view reason) override;
    void end() override;

  private:
    void open_object(const Occurrence& occ);

    TextBuffer& out_;
    Framing framing_;
    FastStream stream_;
    bool first_ = true;
    std::string scratch_;
    // Each name's opening, made once: {"name": "...", "timestamp":
    std::vector<std::string> openings_;
};

}  // namespace qm::json
