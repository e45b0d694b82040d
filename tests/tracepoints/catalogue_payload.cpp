/*
 * Makes payloads of predictable values from a record description and checks that a decoded struct
 * holds what a payload says. Encoding walks the fields depth first and writes them without
 * padding; checking walks them in the same order, places each value at its field's offset in a
 * blank image and compares that image with the struct byte by byte. The payload carries no field
 * tags, so both walks must agree on order and widths. Single fields can also be read back as
 * unsigned, signed or float values.
 */
#include "catalogue_payload.h"

#include <cstring>
#include <string>

#include "castrelay.types.h"

namespace catalogue {
namespace {

// Appends the value as it lies in memory, so scalars go out in the host's byte order.
void put(std::vector<uint8_t>& out, const void* value, size_t size) {
    if (size == 0) return;  // an empty url may have no data pointer at all
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    out.insert(out.end(), bytes, bytes + size);
}

// The ordinal goes into each value so that neighbouring fields of one kind differ and a swap shows
// up. Integers are chosen to expose a wrong sign or width: a kU16 with ordinal 3 is 0xFF03, which
// is 65283 unsigned but -253 if read as signed.
void put_scalar(std::vector<uint8_t>& out, Kind kind, unsigned ordinal) {
    // Picked by ordinal modulo 4, so floats four ordinals apart share a value.
    constexpr float kFloats[] = {0.5f, -1.25f, 3.0e10f, 1.5e-7f};
    switch (kind) {
        case Kind::kU8: {
            const uint8_t v = static_cast<uint8_t>(0x80 + ordinal);
            return put(out, &v, sizeof v);
        }
        case Kind::kU16: {
            const uint16_t v = static_cast<uint16_t>(0xFF00 + ordinal);
            return put(out, &v, sizeof v);
        }
        case Kind::kU32: {
            const uint32_t v = 0xFFFF0000u + ordinal;
            return put(out, &v, sizeof v);
        }
        case Kind::kU64: {
            const uint64_t v = 0xFFFFFFFF00000000u + ordinal;
            return put(out, &v, sizeof v);
        }
        case Kind::kI16: {
            const int16_t v = static_cast<int16_t>(-2 - static_cast<int>(ordinal));
            return put(out, &v, sizeof v);
        }
        case Kind::kI32: {
            const int32_t v = -100000 - static_cast<int32_t>(ordinal);
            return put(out, &v, sizeof v);
        }
        case Kind::kI64: {
            // Lies below the 32-bit range: with ordinal 2, a value cut to 32 bits would read as
            // -2.
            const int64_t v = -0x100000000 - static_cast<int64_t>(ordinal);
            return put(out, &v, sizeof v);
        }
        case Kind::kF32: {
            const float v = kFloats[ordinal % 4];
            return put(out, &v, sizeof v);
        }
        case Kind::kRecord:
        case Kind::kBytes:
            break;
    }
    // Nested records and byte strings are handled by encode_into; a leaf field of such a kind
    // fails the test.
    ADD_FAILURE() << "not a scalar";
}

// ordinal is passed by reference so that the count runs on through nested records and does not
// restart in each.
void encode_into(std::vector<uint8_t>& out, const Record& record, std::span<const uint8_t> url,
                 unsigned& ordinal) {
    if (record.is_bytes()) {
        // The length prefix has 16 bits, so url may hold at most 65535 bytes. A byte string uses
        // up no ordinal.
        const uint16_t size = static_cast<uint16_t>(url.size());
        put(out, &size, sizeof size);
        put(out, url.data(), url.size());
        return;
    }
    for (const Field& f : record.fields) {
        if (f.nested != nullptr) {
            encode_into(out, *f.nested, url, ordinal);
        } else {
            put_scalar(out, f.kind, ordinal++);
        }
    }
}

// Lays the payload's values into image as the record holds them; the byte
// string's data pointer is taken from decoded, its bytes compared on the way.
bool lay_out(const Record& record, std::span<const uint8_t> payload, size_t& pos, uint8_t* image,
             const uint8_t* decoded, std::string& problem) {
    if (record.is_bytes()) {
        CastrelayBytes_t bytes{};
        std::memcpy(&bytes, decoded, sizeof bytes);
        std::memcpy(image + offsetof(CastrelayBytes_t, size), payload.data() + pos, sizeof bytes.size);
        pos += sizeof bytes.size;
        // The payload cannot tell where the decoder's data lives, so the pointer is copied and
        // matches by construction; what it points to is compared next.
        std::memcpy(image + offsetof(CastrelayBytes_t, data), &bytes.data, sizeof bytes.data);
        if (bytes.size != 0 && std::memcmp(bytes.data, payload.data() + pos, bytes.size) != 0) {
            problem = "byte string data differs";
            return false;
        }
        pos += bytes.size;
        return true;
    }
    for (const Field& f : record.fields) {
        if (f.nested != nullptr) {
            // Offsets inside a nested record count from that record's start, so image and decoded
            // move on together, while pos runs through the payload without gaps.
            if (!lay_out(*f.nested, payload, pos, image + f.offset, decoded + f.offset, problem))
                return false;
            continue;
        }
        std::memcpy(image + f.offset, payload.data() + pos, width(f.kind));
        pos += width(f.kind);
    }
    return true;
}

// Copies the value out instead of casting the pointer, so base needs no particular alignment. T
// must have the field's width, and base is the start of the record that directly owns the field.
template <typename T>
T load(const Field& field, const void* base) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + field.offset, sizeof v);
    return v;
}

}  // namespace

size_t width(Kind kind) {
    switch (kind) {
        case Kind::kU8:
            return 1;
        case Kind::kU16:
        case Kind::kI16:
            return 2;
        case Kind::kU32:
        case Kind::kI32:
        case Kind::kF32:
            return 4;
        case Kind::kU64:
        case Kind::kI64:
            return 8;
        case Kind::kRecord:
        case Kind::kBytes:
            break;
    }
    // Records and byte strings have no fixed scalar width.
    return 0;
}

bool is_unsigned(Kind kind) {
    return kind == Kind::kU8 || kind == Kind::kU16 || kind == Kind::kU32 || kind == Kind::kU64;
}

// The ordinal starts at 0 on each call, so the same record and url give the same bytes.
std::vector<uint8_t> encode(const Record& record, std::span<const uint8_t> url) {
    std::vector<uint8_t> out;
    unsigned ordinal = 0;
    encode_into(out, record, url, ordinal);
    return out;
}

testing::AssertionResult holds_payload(const Record& record, const void* decoded,
                                       std::span<const uint8_t> payload) {
    // Bytes that no field covers stay zero here and are compared too, so padding in the decoded
    // struct must also be zero.
    std::vector<uint8_t> image(record.size, 0);
    size_t pos = 0;
    std::string problem;
    if (!lay_out(record, payload, pos, image.data(), static_cast<const uint8_t*>(decoded), problem)) {
        return testing::AssertionFailure() << record.type_name << ": " << problem;
    }
    for (size_t i = 0; i < record.size; ++i) {
        const uint8_t got = static_cast<const uint8_t*>(decoded)[i];
        if (got != image[i]) {
            return testing::AssertionFailure() << record.type_name << ": record byte " << i << " is "
                                               << int{got} << ", expected " << int{image[i]};
        }
    }
    return testing::AssertionSuccess();
}

// For the unsigned kinds only: any kind not listed falls to the default and reads eight bytes.
uint64_t unsigned_value(const Field& field, const void* base) {
    switch (field.kind) {
        case Kind::kU8:
            return load<uint8_t>(field, base);
        case Kind::kU16:
            return load<uint16_t>(field, base);
        case Kind::kU32:
            return load<uint32_t>(field, base);
        default:
            return load<uint64_t>(field, base);
    }
}

// Narrower values are sign-extended, so a kI16 of -2 comes back as -2. Kinds not listed read eight
// bytes, so call it for signed integers only.
int64_t signed_value(const Field& field, const void* base) {
    switch (field.kind) {
        case Kind::kI16:
            return load<int16_t>(field, base);
        case Kind::kI32:
            return load<int32_t>(field, base);
        default:
            return load<int64_t>(field, base);
    }
}

// Meant for kF32 fields; the kind is not checked.
float float_value(const Field& field, const void* base) { return load<float>(field, base); }

}  // namespace catalogue
