/*
 * Puts deliberate faults into a trace at two levels. OccurrenceDamage changes the id or payload
 * size of single occurrences by chance, while damage_bytes cuts a complete byte image or replaces
 * its end; damages_bytes tells which of the two a kind belongs to. To place a fault relative to
 * whole records, the byte level walks the image from the header by each record's stored length.
 * Random choices come from generators built from the caller's seed.
 */
#include "castrelay-tracegen/damage.h"

#include "trace_file/trace_format.h"

namespace castrelay::tracegen {

namespace {

// Where the record at `at` ends, or bytes.size() when it does not fit.
size_t record_end(const std::vector<uint8_t>& bytes, size_t at) {
    // Needs at to be inside bytes, which the loop in boundary_from ensures.
    const size_t left = bytes.size() - at;
    if (bytes[at] == qm::trace::kKindId && left >= qm::trace::kIdRecordFixedSize) {
        // The name's length is a 16-bit little-endian number at bytes 5 and 6 of the record: 0x2C,
        // 0x01 gives 300.
        const size_t name = bytes[at + 5] | static_cast<size_t>(bytes[at + 6]) << 8;
        return std::min(bytes.size(), at + qm::trace::kIdRecordFixedSize + name);
    }
    if (bytes[at] == qm::trace::kKindEvent && left >= qm::trace::kEventRecordFixedSize) {
        size_t size = 0;
        // Reads the 32-bit little-endian payload size at bytes 13 to 16, highest byte first: 0x10,
        // 0x01, 0, 0 gives 272.
        for (int i = 3; i >= 0; --i) size = size << 8 | bytes[at + 13 + static_cast<size_t>(i)];
        return at + qm::trace::kEventRecordFixedSize + size > bytes.size()
                   ? bytes.size()
                   : at + qm::trace::kEventRecordFixedSize + size;
    }
    // An unknown kind or a cut-off fixed part has no usable length, so the rest counts as one
    // record and the walk ends.
    return bytes.size();
}

// The first record boundary at or after offset (the header's end counts).
size_t boundary_from(const std::vector<uint8_t>& bytes, size_t offset) {
    size_t at = qm::trace::kHeaderSize;
    while (at < offset && at < bytes.size()) at = record_end(bytes, at);
    return std::max(at, std::min<size_t>(offset, qm::trace::kHeaderSize));
}

}  // namespace

// Serves both damage_kind and damage_names, so a name offered on the command line also has its
// kind.
constexpr std::pair<std::string_view, DamageKind> kKinds[] = {{"truncate", DamageKind::truncate},
                                                              {"garbage-tail", DamageKind::garbage_tail},
                                                              {"unknown-ids", DamageKind::unknown_ids},
                                                              {"bad-payloads", DamageKind::bad_payloads}};

std::optional<DamageKind> damage_kind(std::string_view name) {
    for (const auto& [n, kind] : kKinds) {
        if (n == name) return kind;
    }
    return std::nullopt;
}

std::vector<std::string> damage_names() {
    std::vector<std::string> names;
    for (const auto& k : kKinds) names.emplace_back(k.first);
    return names;
}

bool damages_bytes(DamageKind kind) {
    return kind == DamageKind::truncate || kind == DamageKind::garbage_tail;
}

OccurrenceDamage::OccurrenceDamage(DamageKind kind, double rate, uint64_t seed)
    : kind_(kind), rate_(rate), rng_(stream(seed, 0xDA3A6E)) {}

void OccurrenceDamage::decide(uint32_t* id, size_t* payload_size) {
    const bool hit = rng_.bernoulli(rate_);
    // Drawn before the result of the first draw is looked at, so each occurrence makes the same
    // two requests to the generator whether it is hit or not.
    const auto other = static_cast<uint32_t>(rng_.range(kFirstUnannouncedId, qm::trace::kDefaultMaxId));
    if (!hit) return;
    // Halving rounds down, so 9 bytes become 4 and 1 becomes 0. An empty payload cannot get
    // shorter; it is left as it is and not counted as damaged.
    if (kind_ == DamageKind::unknown_ids) {
        *id = other;
    } else if (kind_ == DamageKind::bad_payloads && *payload_size > 0) {
        *payload_size /= 2;
    } else {
        return;
    }
    ++damaged_;
}

bool damage_bytes(std::vector<uint8_t>& bytes, DamageKind kind, std::optional<uint64_t> offset, uint64_t seed,
                  std::string* error) {
    const uint64_t at = offset.value_or(bytes.size() / 2);
    // An empty trace is refused here as well, since its middle is 0 and so is its size.
    if (at >= bytes.size()) {
        *error = "--damage-offset " + std::to_string(at) + " is not inside the trace, which has " +
                 std::to_string(bytes.size()) + " bytes";
        return false;
    }
    const size_t boundary = boundary_from(bytes, at);
    // The boundary serves here to notice an offset that falls exactly between records: 70 on a
    // boundary keeps 71 bytes, while 60 inside a record keeps 60.
    if (kind == DamageKind::truncate) {
        // Between two records the file would still be whole: one byte more.
        bytes.resize(boundary == at ? at + 1 : at);
        return true;
    }
    Rng rng = stream(seed, 0x6A3BA6E);
    // As many bytes as are removed, but at least 16. With 1000 bytes and a boundary at 990, ten
    // bytes go and 16 come, which makes 1006; a boundary at the very end still gets its 16.
    const size_t garbage = std::max<size_t>(bytes.size() - boundary, 16);
    bytes.resize(boundary);
    // The first byte lies where a reader expects a record's kind. Drawn from above kKindEvent, it
    // cannot pass for an event record; the bytes after it may take any value.
    bytes.push_back(static_cast<uint8_t>(rng.range(qm::trace::kKindEvent + 1, 255)));
    while (bytes.size() < boundary + garbage) bytes.push_back(static_cast<uint8_t>(rng.next()));
    return true;
}

}  // namespace castrelay::tracegen
