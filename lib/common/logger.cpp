#include "quillmark/logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "heap.h"
#include "log_elapsed.h"
#include "quillmark/time.h"

namespace {

constexpr size_t kStackMessageSize = 1024;

void default_log(void* /*self*/, const LogEntry_t* entry);
void default_free(void* /*self*/) {}

const ILogger_t s_default_logger = {nullptr, default_log, default_free};

std::atomic<ILogger_t*> s_logger{nullptr};
std::atomic<uint64_t> s_first_timestamp{0};

// The severity as its bits hold it. A C caller may pass any int, and
// reading one outside the four as the enum is undefined in C++: those are
// errors, as qm_log_severity_name calls them.
LogSeverity_t known_severity(const LogSeverity_t& severity) {
    std::underlying_type_t<LogSeverity_t> bits{};
    static_assert(sizeof bits == sizeof severity);
    std::memcpy(&bits, &severity, sizeof bits);
    switch (bits) {
        case QM_LOG_DEBUG:
            return QM_LOG_DEBUG;
        case QM_LOG_INFO:
            return QM_LOG_INFO;
        case QM_LOG_WARNING:
            return QM_LOG_WARNING;
        default:
            return QM_LOG_ERROR;
    }
}

void default_log(void* /*self*/, const LogEntry_t* entry) {
    const uint64_t now = qm_get_timestamp();
    uint64_t first = s_first_timestamp.load();
    double seconds = 0.0;
    if (first != 0 || !s_first_timestamp.compare_exchange_strong(first, now)) {
        seconds = qm::log::elapsed_seconds(now, first);
    }
    std::fprintf(stderr, "%.3lf [%s/%s]: %s\n", seconds, qm_log_severity_name(entry->severity),
                 entry->source.component, entry->msg);
}

}  // namespace

extern "C" {

void qm_do_log(const ILogger_t* logger, LogSeverity_t severity, const char* component, const char* file,
               const char* func, int line, const char* format, ...) {
    LogEntry_t entry{};
    entry.severity = known_severity(severity);
    entry.source = LogSource_t{component, file, func, line};

    char stack_message[kStackMessageSize];
    char* heap_message = nullptr;

    va_list args;
    va_list second_pass;
    va_start(args, format);
    va_copy(second_pass, args);
    const int needed = std::vsnprintf(stack_message, sizeof stack_message, format, args);
    va_end(args);

    if (needed < 0) {
        std::snprintf(stack_message, sizeof stack_message, "Can't log message with format: %s", format);
    } else if (static_cast<size_t>(needed) >= sizeof stack_message) {
        // Too long for the stack: format it again, whole, into a block of its
        // own. Without that block the logger gets the first 1023 characters.
        heap_message = static_cast<char*>(qm::heap::malloc(static_cast<size_t>(needed) + 1));
        if (heap_message != nullptr) {
            std::vsnprintf(heap_message, static_cast<size_t>(needed) + 1, format, second_pass);
        }
    }
    va_end(second_pass);

    entry.msg = heap_message != nullptr ? heap_message : stack_message;
    logger->log(logger->self, &entry);
    qm::heap::free(heap_message);
}

ILogger_t* qm_get_logger(void) {
    ILogger_t* current = s_logger.load();
    if (current != nullptr) return current;
    // The default logger's contents never change; the pointer is only
    // non-const because the slot is shared with loggers that hosts install.
    ILogger_t* fallback = const_cast<ILogger_t*>(&s_default_logger);
    s_logger.compare_exchange_strong(current, fallback);
    return s_logger.load();
}

void qm_set_logger(ILogger_t* logger) { s_logger.store(logger); }

const char* qm_log_severity_name(LogSeverity_t severity) {
    switch (known_severity(severity)) {
        case QM_LOG_DEBUG:
            return "debug";
        case QM_LOG_INFO:
            return "info";
        case QM_LOG_WARNING:
            return "warning";
        case QM_LOG_ERROR:
            return "error";
    }
    return "error";
}

}  // extern "C"
