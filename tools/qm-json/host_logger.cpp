#include "host_logger.h"

#include <cstdio>

namespace qm::json {

HostLogger::HostLogger(std::string source, bool quiet, unsigned shown_at_most)
    : source_(std::move(source)),
      quiet_(quiet),
      shown_at_most_(shown_at_most),
      logger_{this, &log, &free_logger} {}

void HostLogger::log(void* self, const LogEntry_t* entry) {
    auto& l = *static_cast<HostLogger*>(self);
    if (l.sink_ != nullptr) l.sink_->library_message(entry->severity >= QM_LOG_ERROR, entry->msg);
    if (l.quiet_) return;
    if (l.seen_++ < l.shown_at_most_) {
        std::fprintf(stderr, "qm-json: %s: %s: %s\n", l.source_.c_str(),
                     entry->severity >= QM_LOG_ERROR ? "data problem" : "note", entry->msg);
    }
}

void HostLogger::finish() {
    if (!quiet_ && seen_ > shown_at_most_) {
        std::fprintf(stderr, "qm-json: %s: %llu more library messages not shown\n", source_.c_str(),
                     static_cast<unsigned long long>(seen_ - shown_at_most_));
    }
}

}  // namespace qm::json
