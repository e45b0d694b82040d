// A decoded record as the JSON text its renderer writes, and that text parsed,
// for the sinks that look into records rather than pass them on.
#pragma once

#include <string>

#include "event_sink.h"
#include "fast_stream.h"
#include "text_buffer.h"
#include "timeline/record_view.h"

namespace qm::json {

class RecordText {
  public:
    RecordText() : buffer_(TextBuffer::to_string(&text_)), stream_(buffer_) {}
    RecordText(const RecordText&) = delete;
    RecordText& operator=(const RecordText&) = delete;

    // The record's text, valid until the next call.
    const std::string& render(const RecordJson& record) {
        text_.clear();
        record.write(stream_);
        buffer_.flush();
        return text_;
    }
    // The text last rendered, parsed; clear() when it need not be.
    const RecordView& parse() {
        view_.parse(text_);
        return view_;
    }
    const RecordView& clear() {
        view_.clear();
        return view_;
    }

    const std::string& text() const { return text_; }
    // For a text of the sink's own making (an occurrence without a record).
    std::string& text() { return text_; }
    const RecordView& view() const { return view_; }

  private:
    std::string text_;  // before buffer_, which appends to it
    TextBuffer buffer_;
    FastStream stream_;
    RecordView view_;
};

}  // namespace qm::json
