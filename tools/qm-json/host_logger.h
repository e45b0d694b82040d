// The library's log lines, in the converter's words: prefixed with the tool
// and the input's name, made terminal-safe (they quote the trace's names),
// and capped so that a trace full of unknown ids does not bury standard
// error.
#pragma once

#include <cstdint>
#include <string>

#include "quillmark/logger.h"

namespace qm::json {

class HostLogger {
  public:
    HostLogger(std::string source, bool quiet, unsigned shown_at_most = 10);
    ILogger_t* logger() { return &logger_; }
    // Says how many lines were held back, if any.
    void finish();

  private:
    // Called from the library's C frames: nothing may escape it.
    static void log(void* self, const LogEntry_t* entry) noexcept;
    static void free_logger(void*) noexcept {}

    std::string source_;
    bool quiet_;
    unsigned shown_at_most_;
    uint64_t seen_ = 0;
    ILogger_t logger_;
};

}  // namespace qm::json
