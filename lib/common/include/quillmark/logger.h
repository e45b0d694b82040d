/* Logging. qm_do_log formats a message and lends one LogEntry_t to a logger
 * for the duration of one log call. The process-wide logger starts as a
 * default that writes "%.3lf [%s/%s]: %s\n" to standard error (seconds since
 * its first line, severity, component, message).
 *
 * The library keeps the pointer given to qm_set_logger and never releases the
 * logger: the caller keeps it valid while anything may log to it, including
 * every iterator created while it was set. */
#ifndef QUILLMARK_LOGGER_H
#define QUILLMARK_LOGGER_H

#include <stdint.h>

#include "quillmark/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum LogSeverity_t {
    QM_LOG_DEBUG = 0,
    QM_LOG_INFO = 1,
    QM_LOG_WARNING = 2,
    QM_LOG_ERROR = 3,
} LogSeverity_t;

typedef struct LogSource_t {
    const char* component;
    const char* file;
    const char* func;
    int32_t line;
} LogSource_t;

typedef struct LogEntry_t {
    LogSeverity_t severity;
    LogSource_t source;
    const char* msg;
} LogEntry_t;

typedef struct ILogger_t {
    void* self;
    /* entry, its msg and its source's strings are never null. */
    void (*log)(void* self, const LogEntry_t* entry);
    /* For whoever installed the logger; the library never calls it. */
    void (*free)(void* self);
} ILogger_t;

/* Formats the message printf-style and passes one entry to logger; logger,
 * component, file, func and format must not be null. A message longer than
 * 1023 characters is formatted into a heap block; when that block cannot be
 * obtained the logger receives the first 1023 characters. */
QM_EXPORT void qm_do_log(const ILogger_t* logger, LogSeverity_t severity, const char* component,
                         const char* file, const char* func, int line, const char* format, ...)
    QM_PRINTF_LIKE(7, 8);

/* The current process-wide logger, never null. */
QM_EXPORT ILogger_t* qm_get_logger(void);

/* Makes logger the process-wide logger; null brings back the default. */
QM_EXPORT void qm_set_logger(ILogger_t* logger);

/* "debug", "info", "warning" or "error"; any other value gives "error". */
QM_EXPORT const char* qm_log_severity_name(LogSeverity_t severity);

#ifdef __cplusplus
}
#endif

#endif
