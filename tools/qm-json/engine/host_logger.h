// The library's log lines, in the converter's words: prefixed with the tool
// and the input's name, made terminal-safe (they quote the trace's names),
// and capped so that a trace full of unknown ids does not bury standard
// error.
//
// The library has one logger for the whole process. When pieces of a trace
// are converted on several threads, each thread collects its messages
// (capture_on_this_thread) and one thread shows them, piece by piece in trace
// order: the lines and the cap come out as one thread would give them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "qm-json/engine/event_sink.h"
#include "quillmark/logger.h"

namespace qm::json::engine {

struct LibraryMessage {
    bool error = false;  // a data problem rather than a note
    std::string text;
};

// What was logged on one thread while capturing: the first lines whole (as
// many as the cap could ever show), the rest only counted.
struct CapturedMessages {
    std::vector<LibraryMessage> kept;
    uint64_t dropped = 0;
    uint64_t unbound_ids = 0;  // of those, ids the iterator could not bind
    void clear() {
        kept.clear();
        dropped = 0;
        unbound_ids = 0;
    }
};

class HostLogger {
  public:
    HostLogger(std::string source, bool quiet, unsigned shown_at_most = 10);
    ILogger_t* logger() { return &logger_; }
    // Also hands every message to sink, quiet or not.
    void forward_to(EventSink* sink) { sink_ = sink; }

    // Until called again, messages logged on the calling thread go into
    // *into instead of being shown, and to sink (if any) instead of the one
    // forward_to named; null shows and forwards them again.
    static void capture_on_this_thread(CapturedMessages* into, EventSink* sink = nullptr);
    // Counts captured messages as if they had been logged now, in order.
    void show(const CapturedMessages& messages);
    // Says how many lines were held back, if any.
    void finish();
    // Ids the iterator said it could not bind (its id maps out of memory),
    // logged while not capturing.
    uint64_t unbound_ids() const { return unbound_ids_.load(std::memory_order_relaxed); }

  private:
    // Called from the library's C frames: nothing may escape it.
    static void log(void* self, const LogEntry_t* entry) noexcept;
    static void free_logger(void*) noexcept {}
    void show(bool error, const char* text) noexcept;

    std::string source_;
    bool quiet_;
    unsigned shown_at_most_;
    std::atomic<uint64_t> seen_{0};
    std::atomic<uint64_t> unbound_ids_{0};
    EventSink* sink_ = nullptr;
    ILogger_t logger_;
};

}  // namespace qm::json::engine
