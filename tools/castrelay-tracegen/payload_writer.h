// Appends a payload's values one after another, little-endian, no gaps.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace castrelay::tracegen {

class PayloadWriter {
  public:
    explicit PayloadWriter(std::vector<uint8_t>& out) : out_(out) {}

    template <typename T>
    void put(T v) {
        static_assert(std::is_arithmetic_v<T>);
        const size_t at = out_.size();
        out_.resize(at + sizeof v);
        std::memcpy(out_.data() + at, &v, sizeof v);
    }

    // A byte string: its u16 size, then the bytes.
    void put_bytes(const std::vector<uint8_t>& bytes) {
        if (bytes.size() > std::numeric_limits<uint16_t>::max()) {
            throw std::length_error("byte string longer than 65535 bytes");
        }
        put<uint16_t>(static_cast<uint16_t>(bytes.size()));
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

  private:
    std::vector<uint8_t>& out_;
};

}  // namespace castrelay::tracegen
