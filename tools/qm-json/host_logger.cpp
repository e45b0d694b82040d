/*
 * Prints the library's messages to standard error up to a cap and counts the rest, which finish
 * sums up; when quiet it neither prints nor counts.
 */
#include "host_logger.h"

#include <cstdio>

#include "terminal_text.h"

namespace qm::json {

HostLogger::HostLogger(std::string source, bool quiet, unsigned shown_at_most)
    : source_(std::move(source)),
      quiet_(quiet),
      shown_at_most_(shown_at_most),
      logger_{this, &log, &free_logger} {}

void HostLogger::log(void* self, const LogEntry_t* entry) noexcept {
    auto& l = *static_cast<HostLogger*>(self);
    if (l.quiet_) return;
    // Counting goes on past the cap: with a cap of 10 and 13 messages, finish reports 3.
    if (l.seen_++ < l.shown_at_most_) {
        const char* kind = entry->severity >= QM_LOG_ERROR ? "data problem" : "note";
        try {
            std::fprintf(stderr, "qm-json: %s: %s: %s\n", tools::terminal_safe(l.source_).c_str(), kind,
                         tools::terminal_safe(entry->msg).c_str());
        } catch (...) {
            // Building the strings may throw; this line needs only a literal, so it allocates no
            // string.
            std::fprintf(stderr, "qm-json: %s (no memory to show the message)\n", kind);
        }
    }
}

void HostLogger::finish() {
    if (!quiet_ && seen_ > shown_at_most_) {
        std::fprintf(stderr, "qm-json: %s: %llu more library messages not shown\n",
                     tools::terminal_safe(source_).c_str(),
                     static_cast<unsigned long long>(seen_ - shown_at_most_));
    }
}

}  // namespace qm::json
