/* The raw monotonic clock and a sleep, offered to hosts. */
#ifndef QUILLMARK_TIME_H
#define QUILLMARK_TIME_H

#include <stdint.h>

#include "quillmark/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CLOCK_MONOTONIC_RAW in nanoseconds. */
QM_EXPORT uint64_t qm_get_timestamp(void);

/* Suspends the calling thread for ms milliseconds, the whole time even when a
 * signal interrupts the sleep or ms is larger than one sleep call can take. */
QM_EXPORT void qm_sleep_ms(uint64_t ms);

#ifdef __cplusplus
}
#endif

#endif
