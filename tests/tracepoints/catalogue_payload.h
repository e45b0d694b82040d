// Payloads for any record type of the catalogue, and the record each should
// decode to. Every scalar gets a value of its kind that a wrong conversion or
// a misplaced field would show: unsigned values with the top bit set,
// negative signed values, finite floats of varied magnitude. Byte strings get
// the bytes the caller gives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "catalogue_types.h"

namespace catalogue {

size_t width(Kind kind);

// The payload of record, with url as the bytes of each byte string in it.
std::vector<uint8_t> encode(const Record& record, std::span<const uint8_t> url = {});

// Whether decoded holds exactly the values of payload, each field in its
// place and every other byte of the record zero.
testing::AssertionResult holds_payload(const Record& record, const void* decoded,
                                       std::span<const uint8_t> payload);

// A scalar field of the record at base, widened for comparison.
uint64_t unsigned_value(const Field& field, const void* base);
int64_t signed_value(const Field& field, const void* base);
float float_value(const Field& field, const void* base);
bool is_unsigned(Kind kind);

}  // namespace catalogue
