// JSON Lines (one object per line) or one JSON array of the same objects:
//   {"name": ..., "timestamp": ..., "data": <record>}
// An occurrence without decoded data has "data": null, its raw payload in
// hex and the reason, and the id when the name was never announced.
#pragma once

#include <string>
#include <vector>

#include "qm-json/engine/event_sink.h"
#include "qm-json/output/fast_stream.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats::jsonl {

class JsonSink final : public engine::EventSink {
  public:
    enum class Framing { lines, array };
    JsonSink(output::TextBuffer& out, Framing framing) : out_(out), framing_(framing), stream_(out) {}

    void begin() override;
    size_t add_name(const records::EventName& name) override;
    void decoded(const engine::Occurrence& occ, const records::RecordJson& record) override;
    void undecoded(const engine::Occurrence& occ, std::string_view reason) override;
    void end() override;

  private:
    void open_object(const engine::Occurrence& occ);

    output::TextBuffer& out_;
    Framing framing_;
    output::FastStream stream_;
    bool first_ = true;
    std::string scratch_;
    // Each name's opening, made once: {"name": "...", "timestamp":
    std::vector<std::string> openings_;
};

}  // namespace qm::json::formats::jsonl
