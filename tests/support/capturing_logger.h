// A logger for tests that keeps a copy of every entry it receives.
#pragma once

#include <string>
#include <vector>

#include "quillmark/logger.h"

struct CapturedEntry {
    LogSeverity_t severity;
    std::string component, file, func, msg;
    int line;
};

struct CapturingLogger {
    std::vector<CapturedEntry> entries;
    ILogger_t logger{this, &CapturingLogger::log, [](void*) {}};

    CapturingLogger() = default;
    CapturingLogger(const CapturingLogger&) = delete;
    CapturingLogger& operator=(const CapturingLogger&) = delete;

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const CapturedEntry& e : entries) out.push_back(e.msg);
        return out;
    }

  private:
    static void log(void* self, const LogEntry_t* e) {
        static_cast<CapturingLogger*>(self)->entries.push_back(
            {e->severity, e->source.component, e->source.file, e->source.func, e->msg, e->source.line});
    }
};

// Installs a capturing logger for the lifetime of the scope.
struct ScopedCapturingLogger : CapturingLogger {
    ScopedCapturingLogger() { qm_set_logger(&logger); }
    ~ScopedCapturingLogger() { qm_set_logger(nullptr); }
};
