/* A C caller's view of the logger: in C an enum is an int, so any value
 * can arrive as a severity. */
#include "quillmark/logger.h"

void log_with_severity_bits(const ILogger_t* logger, int bits) {
    qm_do_log(logger, (LogSeverity_t)bits, "comp", "file.c", "fn", 1, "bits %d", bits);
}

const char* name_of_severity_bits(int bits) { return qm_log_severity_name((LogSeverity_t)bits); }
