// Writes a trace file: the header once, then id and event records. Bytes
// collect in memory and go to the file in large pieces; without a file they
// stay in memory (tests, benchmarks).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

namespace qm::trace {

class TraceWriter {
  public:
    // Writes into out (not owned, not closed); null keeps every byte in bytes().
    explicit TraceWriter(std::FILE* out = nullptr);

    void write_header();
    // Names are written as given; a reader rejects one holding a NUL byte.
    void write_id(uint32_t id, std::string_view name);
    void write_event(uint32_t id, uint64_t timestamp, std::span<const uint8_t> payload);

    // Hands what is buffered to the file; false once any write has failed.
    bool flush();

    const std::vector<uint8_t>& bytes() const { return buf_; }

  private:
    void maybe_flush();

    std::FILE* out_;
    std::vector<uint8_t> buf_;
    bool failed_ = false;
};

}  // namespace qm::trace
