#include "qm-json/engine/host_logger.h"

#include <cstdio>
#include <string_view>

#include "common/terminal_text.h"

namespace qm::json::engine {

namespace {
thread_local CapturedMessages* t_capture = nullptr;
thread_local EventSink* t_sink = nullptr;

// The iterator's own word that an id map could not grow: the announcement
// is lost, and the id's occurrences would come out as never announced.
bool says_unbound(const LogEntry_t* entry) {
    constexpr std::string_view kUnbound = "out of memory binding event id ";
    return entry->severity >= QM_LOG_ERROR &&
           std::string_view(entry->source.component) == "buffer_iterator" &&
           std::string_view(entry->msg).starts_with(kUnbound);
}
}  // namespace

HostLogger::HostLogger(std::string source, bool quiet, unsigned shown_at_most)
    : source_(std::move(source)),
      quiet_(quiet),
      shown_at_most_(shown_at_most),
      logger_{this, &log, &free_logger} {}

void HostLogger::capture_on_this_thread(CapturedMessages* into, EventSink* sink) {
    t_capture = into;
    t_sink = sink;
}

void HostLogger::log(void* self, const LogEntry_t* entry) noexcept {
    auto& l = *static_cast<HostLogger*>(self);
    const bool error = entry->severity >= QM_LOG_ERROR;
    if (says_unbound(entry)) {
        if (t_capture != nullptr) {
            ++t_capture->unbound_ids;
        } else {
            l.unbound_ids_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    try {
        EventSink* sink = t_capture != nullptr ? t_sink : l.sink_;
        if (sink != nullptr) sink->library_message(error, entry->msg);
        if (l.quiet_) return;
        if (t_capture == nullptr) {
            l.show(error, entry->msg);
        } else if (t_capture->kept.size() < l.shown_at_most_) {
            t_capture->kept.push_back(LibraryMessage{error, entry->msg});
        } else {
            // Past the cap whatever came before: only the count can show.
            ++t_capture->dropped;
        }
    } catch (...) {
        // No memory to keep the message: it is still counted.
        if (t_capture != nullptr) {
            ++t_capture->dropped;
        } else {
            l.seen_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void HostLogger::show(const CapturedMessages& messages) {
    if (quiet_) return;
    for (const LibraryMessage& m : messages.kept) show(m.error, m.text.c_str());
    seen_.fetch_add(messages.dropped, std::memory_order_relaxed);
}

void HostLogger::show(bool error, const char* text) noexcept {
    // One formatted write per line keeps lines whole when threads log at once.
    if (seen_.fetch_add(1, std::memory_order_relaxed) < shown_at_most_) {
        const char* kind = error ? "data problem" : "note";
        try {
            std::fprintf(stderr, "qm-json: %s: %s: %s\n", tools::terminal_safe(source_).c_str(), kind,
                         tools::terminal_safe(text).c_str());
        } catch (...) {
            std::fprintf(stderr, "qm-json: %s (no memory to show the message)\n", kind);
        }
    }
}

void HostLogger::finish() {
    const uint64_t seen = seen_.load(std::memory_order_relaxed);
    if (!quiet_ && seen > shown_at_most_) {
        std::fprintf(stderr, "qm-json: %s: %llu more library messages not shown\n",
                     tools::terminal_safe(source_).c_str(),
                     static_cast<unsigned long long>(seen - shown_at_most_));
    }
}

}  // namespace qm::json::engine
