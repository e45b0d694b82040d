/*
 * Ties a text format's sink to a buffer over a descriptor. Each trace gets a new sink, which
 * replaces the last, while the buffer and its error state carry on.
 */
#include "qm-json/formats/text_output.h"

#include <cstring>

namespace qm::json::formats {

TextOutput::TextOutput(int fd, const engine::TextSinkFactory& make_sink)
    : text_(output::TextBuffer::to_fd(fd)), make_sink_(make_sink) {}

engine::EventSink& TextOutput::start_trace(const TraceFile&) {
    sink_ = make_sink_(text_);
    return *sink_;
}

bool TextOutput::finish() { return text_.flush(); }

std::string TextOutput::error() const { return text_.failed() ? std::strerror(text_.error_number()) : ""; }

}  // namespace qm::json::formats
