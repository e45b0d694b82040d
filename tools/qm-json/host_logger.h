// The library's log lines, in the converter's words: prefixed with the tool
// and the input's name, and capped so that a trace full of unknown ids does
// not bury standard error.
#pragma once

#include <cstdint>
#include <string>

#include "event_sink.h"
#include "quillmark/logger.h"

namespace qm::json {

class HostLogger {
  public:
    HostLogger(std::string source, bool quiet, unsigned shown_at_most = 10);
    ILogger_t* logger() { return &logger_; }
    // Also hands every message to sink, quiet or not.
    void forward_to(EventSink* sink) { sink_ = sink; }
    // Says how many lines were held back, if any.
    void finish();

  private:
    static void log(void* self, const LogEntry_t* entry);
    static void free_logger(void*) {}

    std::string source_;
    bool quiet_;
    unsigned shown_at_most_;
    uint64_t seen_ = 0;
    EventSink* sink_ = nullptr;
    ILogger_t logger_;
};

}  // namespace qm::json
