// The output of a text format: one sink writing into a buffer over the
// output's descriptor.
#pragma once

#include <memory>
#include <string>

#include "qm-json/engine/sink_shape.h"
#include "qm-json/formats/format_output.h"
#include "qm-json/output/text_buffer.h"

namespace qm::json::formats {

class TextOutput final : public Output {
  public:
    TextOutput(int fd, const engine::TextSinkFactory& make_sink);

    engine::EventSink& start_trace(const TraceFile& trace) override;
    bool finish() override;
    std::string error() const override;
    bool failed() const override { return text_.failed(); }

  private:
    output::TextBuffer text_;
    engine::TextSinkFactory make_sink_;
    std::unique_ptr<engine::EventSink> sink_;
};

}  // namespace qm::json::formats
