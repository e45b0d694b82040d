// The trace file's fixed layout: an 8-byte header, then records, all integers
// little-endian with no padding. docs/trace-file-format.md describes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qm::trace {

inline constexpr char kMagic[4] = {'Q', 'M', 'T', 'B'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 8;

inline constexpr uint8_t kKindId = 1;
inline constexpr uint8_t kKindEvent = 2;

// Bytes before the variable part: kind, id, name_size.
inline constexpr size_t kIdRecordFixedSize = 1 + 4 + 2;
// kind, id, timestamp, size.
inline constexpr size_t kEventRecordFixedSize = 1 + 4 + 8 + 4;

// Ids index the iterator's maps directly, so a reader caps them.
inline constexpr uint32_t kDefaultMaxId = 1048575;

}  // namespace qm::trace
