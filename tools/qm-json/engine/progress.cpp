/*
 * Draws a status line on stderr and redraws it in place, at most five times a second. tick and
 * update pass their counts to maybe_draw, which decides by the clock whether to print. finish
 * wipes the line if drawn_ says there is one, and the destructor calls it too, so an early return
 * leaves nothing behind.
 */
#include "qm-json/engine/progress.h"

#include <unistd.h>

#include <cstdio>

namespace qm::json::engine {

namespace {
constexpr uint64_t kLargeInput = 16ull << 20;
constexpr auto kFirstDraw = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(200);
}  // namespace

Progress::Progress(bool enabled, uint64_t total_bytes)
    : enabled_(enabled), total_(total_bytes), start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() { finish(); }

bool Progress::wanted(uint64_t total_bytes) {
    return ::isatty(STDERR_FILENO) == 1 && (total_bytes == 0 || total_bytes >= kLargeInput);
}

void Progress::maybe_draw(uint64_t bytes, uint64_t events) {
    const auto now = std::chrono::steady_clock::now();
    // last_ starts equal to start_, so the first draw waits for the longer limit, 500 ms.
    if (now - start_ < kFirstDraw || now - last_ < kRedraw) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double mib = static_cast<double>(bytes) / (1 << 20);
    const double rate = mib / secs;
    char left[32] = "";
    // Assumes the average rate so far holds: 4 s for 100 of 300 MiB gives 4 * 200 / 100 = 8 s
    // left. The bound on bytes keeps the unsigned subtraction from wrapping.
    if (total_ > 0 && bytes > 0 && bytes <= total_) {
        const double remaining = secs * static_cast<double>(total_ - bytes) / static_cast<double>(bytes);
        std::snprintf(left, sizeof left, ", %.0f s left", remaining);
    }
    if (total_ > 0) {
        std::fprintf(stderr, "\r\033[K%.1f / %.1f MiB, %llu events, %.1f MiB/s%s", mib,
                     static_cast<double>(total_) / (1 << 20), static_cast<unsigned long long>(events), rate,
                     left);
    } else {
        std::fprintf(stderr, "\r\033[K%.1f MiB, %llu events, %.1f MiB/s", mib,
                     static_cast<unsigned long long>(events), rate);
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace qm::json::engine
