/*
 * Checks qm_get_timestamp by reading the same kernel clock directly before and after it, then uses
 * that timestamp to measure how long qm_sleep_ms takes, first undisturbed and then under a
 * repeating signal. The sleep tests set only a lower bound, so a slow machine cannot fail them.
 */
#include "quillmark/time.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>

namespace {

uint64_t ns(const timespec& t) { return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec); }

TEST(Clock, ReadsTheRawMonotonicClockInNanoseconds) {
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &before);
    const uint64_t reading = qm_get_timestamp();
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &after);
    EXPECT_LE(ns(before), reading);
    EXPECT_LE(reading, ns(after));
}

TEST(Sleep, SleepsAtLeastTheTimeAsked) {
    for (uint64_t ms : {0u, 1u, 25u}) {
        const uint64_t start = qm_get_timestamp();
        qm_sleep_ms(ms);
        EXPECT_GE(qm_get_timestamp() - start, ms * 1000000u) << ms;
    }
}

TEST(Sleep, SignalDoesNotCutTheSleepShort) {
    struct sigaction action {};
    action.sa_handler = [](int) {};  // no SA_RESTART: the sleep call is interrupted
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // Fires every 10 ms, so a 60 ms sleep is interrupted several times, not just once.
    itimerval timer{};
    timer.it_value.tv_usec = 10000;
    timer.it_interval.tv_usec = 10000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    const uint64_t start = qm_get_timestamp();
    qm_sleep_ms(60);
    const uint64_t slept = qm_get_timestamp() - start;

    // A zeroed timer is disarmed. This comes before the old handler returns, because SIGALRM's
    // default action ends the process.
    timer = itimerval{};
    setitimer(ITIMER_REAL, &timer, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(slept, 60u * 1000000u);
}

}  // namespace
