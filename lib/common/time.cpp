#include "quillmark/time.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr uint64_t kNanosPerMicro = 1000;
constexpr uint64_t kNanosPerMilli = 1000 * 1000;
// usleep takes a 32-bit count; one call sleeps at most a second, which every
// implementation accepts.
constexpr uint64_t kMaxMicrosPerSleep = 1000 * 1000;

uint64_t read_clock(clockid_t clock) {
    struct timespec ts {};
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

extern "C" {

uint64_t qm_get_timestamp(void) { return read_clock(CLOCK_MONOTONIC_RAW); }

void qm_sleep_ms(uint64_t ms) {
    // Sleep towards a deadline, so that neither a signal nor a count too large
    // for one call cuts the sleep short.
    const uint64_t start = qm_get_timestamp();
    const uint64_t wanted = ms > UINT64_MAX / kNanosPerMilli ? UINT64_MAX : ms * kNanosPerMilli;
    const uint64_t deadline = wanted > UINT64_MAX - start ? UINT64_MAX : start + wanted;
    for (uint64_t now = start; now < deadline; now = qm_get_timestamp()) {
        const uint64_t left_us = (deadline - now + kNanosPerMicro - 1) / kNanosPerMicro;
        usleep(static_cast<useconds_t>(std::min(left_us, kMaxMicrosPerSleep)));
    }
}

}  // extern "C"
