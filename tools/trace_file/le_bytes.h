// Little-endian integers at unaligned addresses.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qm::trace {

// Copies values to and from raw bytes with memcpy, which needs no alignment; the bytes keep their
// order, so the host itself must be little-endian.
static_assert(std::endian::native == std::endian::little, "x86-64 only");

template <typename T>
T load_le(const uint8_t* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store_le(uint8_t* p, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace qm::trace
