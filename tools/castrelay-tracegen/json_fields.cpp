/*
 * Reads typed fields out of parsed JSON and throws JsonFieldError at the first thing that does not
 * fit. The readers fetch their value through json_member, and json_bytes also uses
 * json_require_object for its nested object.
 */
#include "castrelay-tracegen/json_fields.h"

namespace castrelay::tracegen {

// An exact count also catches unknown keys: once every expected key is found, there is no room for
// another.
void json_require_object(const nlohmann::json& j, size_t field_count) {
    if (!j.is_object()) throw JsonFieldError("expected an object, got " + j.dump());
    if (j.size() != field_count) {
        throw JsonFieldError("expected " + std::to_string(field_count) + " fields, got " +
                             std::to_string(j.size()));
    }
}

// The reference points into j, so j must outlive it.
const nlohmann::json& json_member(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) throw JsonFieldError(std::string("field '") + key + "' is missing");
    return *it;
}

float json_f32(const nlohmann::json& j, const char* key) {
    const nlohmann::json& v = json_member(j, key);
    if (v.is_number()) return static_cast<float>(v.get<double>());
    // JSON has no literals for these values, so they come as strings, in exactly this spelling.
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s == "NaN") return std::numeric_limits<float>::quiet_NaN();
        if (s == "Infinity") return std::numeric_limits<float>::infinity();
        if (s == "-Infinity") return -std::numeric_limits<float>::infinity();
    }
    throw JsonFieldError(std::string("field '") + key + "' is not a number");
}

std::vector<uint8_t> json_bytes(const nlohmann::json& j, const char* key) {
    const nlohmann::json& v = json_member(j, key);
    json_require_object(v, 2);
    const auto size = json_int<uint16_t>(v, "size");
    const nlohmann::json& data = json_member(v, "data");
    if (!data.is_array() || data.size() != size) {
        throw JsonFieldError(std::string("field '") + key + "' needs a data array of " +
                             std::to_string(size) + " bytes");
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    for (const nlohmann::json& b : data) {
        // The parser stores integers from 0 up as unsigned, so -1 and 1.0 fail the first test and
        // 256 the second.
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) {
            throw JsonFieldError(std::string("field '") + key + "' holds a value that is no byte");
        }
        bytes.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
    }
    return bytes;
}

}  // namespace castrelay::tracegen
