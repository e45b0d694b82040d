// A progress line on standard error for long conversions: bytes and events
// done, rate and, when the input's size is known, the time left.
#pragma once

#include <chrono>
#include <cstdint>

namespace qm::json::engine {

class Progress {
  public:
    // total_bytes 0 means unknown (a stream). Disabled draws nothing.
    Progress(bool enabled, uint64_t total_bytes);
    ~Progress();

    void tick(uint64_t bytes, uint64_t events) {
        if (enabled_ && (++calls_ & 4095) == 0) maybe_draw(bytes, events);
    }
    // For a caller that counts in large steps: draws when the time has come.
    void update(uint64_t bytes, uint64_t events) {
        if (enabled_) maybe_draw(bytes, events);
    }
    // Clears the line, if one was drawn.
    void finish();

    // Whether a terminal is worth the line: stderr is one and the input is
    // large or of unknown size.
    static bool wanted(uint64_t total_bytes);

  private:
    void maybe_draw(uint64_t bytes, uint64_t events);

    bool enabled_;
    bool drawn_ = false;
    uint64_t total_;
    uint64_t calls_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace qm::json::engine
