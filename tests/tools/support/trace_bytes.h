// Trace files spelled out byte by byte for the tests, so that a mistake in
// the writer cannot hide in both the fixture and the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

class TraceBytes {
  public:
    TraceBytes& raw(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    TraceBytes& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    TraceBytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    TraceBytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    TraceBytes& u64(uint64_t v) { return u32(v & 0xFFFFFFFF).u32(v >> 32); }

    // "QMTB", version 1, flags 0.
    TraceBytes& header() { return raw("QMTB").u16(1).u16(0); }
    TraceBytes& id(uint32_t id, std::string_view name) {
        return u8(1).u32(id).u16(static_cast<uint16_t>(name.size())).raw(name);
    }
    TraceBytes& event(uint32_t id, uint64_t timestamp, std::string_view payload) {
        return u8(2).u32(id).u64(timestamp).u32(static_cast<uint32_t>(payload.size())).raw(payload);
    }

    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::string str() const { return std::string(bytes_.begin(), bytes_.end()); }

  private:
    std::vector<uint8_t> bytes_;
};

inline constexpr std::string_view kDestroyed = "/castrelay/network_session_destroyed";

// Header, an id record and two occurrences of a four-byte session id
// (7, then 8): 93 bytes, every fault case appends to it.
inline TraceBytes good_prefix() {
    TraceBytes t;
    t.header().id(0, kDestroyed);
    t.event(0, 100, std::string_view("\x07\x00\x00\x00", 4));
    t.event(0, 250, std::string_view("\x08\x00\x00\x00", 4));
    return t;
}

// What qm-json writes for good_prefix().
inline constexpr std::string_view kGoodPrefixJsonl =
    "{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 100, \"data\": {\"session_id\": "
    "7}}\n"
    "{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 250, \"data\": {\"session_id\": "
    "8}}\n";

}  // namespace qm::test
