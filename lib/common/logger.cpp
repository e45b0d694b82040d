#include "quillmark/logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "heap.h"
#include "log_elapsed.h"
#include "quillmark/time.h"

namespace {

constexpr size_t kStackMessageSize = 1024;
// Room for a stack message with a few dozen escapes; longer escaped text
// takes a heap block.
constexpr size_t kStackEscapedSize = 2048;

void default_log(void* /*self*/, const LogEntry_t* entry);
void default_free(void* /*self*/) {}

const ILogger_t s_default_logger = {nullptr, default_log, default_free};

std::atomic<ILogger_t*> s_logger{nullptr};
std::atomic<uint64_t> s_first_timestamp{0};

// Messages carry names from the data (event names from a trace); a control
// byte among them would drive the terminal that shows standard error.
bool needs_escape(unsigned char c) { return c < 0x20 && c != '\t'; }

// Copies msg into out (capacity at least 1) with each control byte written as
// \xHH; stops early rather than cut an escape when out is full.
void escape_into(const char* msg, char* out, size_t capacity) {
    static constexpr char kHex[] = "0123456789abcdef";
    size_t n = 0;
    for (const char* p = msg; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const size_t width = needs_escape(c) ? 4 : 1;
        if (capacity - n <= width) break;
        if (width == 1) {
            out[n++] = *p;
        } else {
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 0xF];
        }
    }
    out[n] = '\0';
}

void default_log(void* /*self*/, const LogEntry_t* entry) {
    const uint64_t now = qm_get_timestamp();
    uint64_t first = s_first_timestamp.load();
    double seconds = 0.0;
    if (first != 0 || !s_first_timestamp.compare_exchange_strong(first, now)) {
        seconds = qm::log::elapsed_seconds(now, first);
    }

    size_t length = 0;
    size_t escapes = 0;
    for (const char* p = entry->msg; *p != '\0'; ++p, ++length) {
        if (needs_escape(static_cast<unsigned char>(*p))) ++escapes;
    }
    const char* text = entry->msg;
    char stack_text[kStackEscapedSize];
    char* heap_text = nullptr;
    if (escapes > 0) {
        // Without a heap block the line keeps what fits on the stack.
        const size_t needed = length + 3 * escapes + 1;
        if (needed > sizeof stack_text) heap_text = static_cast<char*>(qm::heap::malloc(needed));
        if (heap_text != nullptr) {
            escape_into(entry->msg, heap_text, needed);
            text = heap_text;
        } else {
            escape_into(entry->msg, stack_text, sizeof stack_text);
            text = stack_text;
        }
    }
    std::fprintf(stderr, "%.3lf [%s/%s]: %s\n", seconds, qm_log_severity_name(entry->severity),
                 entry->source.component, text);
    qm::heap::free(heap_text);
}

}  // namespace

extern "C" {

void qm_do_log(const ILogger_t* logger, LogSeverity_t severity, const char* component, const char* file,
               const char* func, int line, const char* format, ...) {
    LogEntry_t entry{};
    entry.severity = severity;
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
    switch (severity) {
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
