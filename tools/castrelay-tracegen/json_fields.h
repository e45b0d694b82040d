// Reading the fields of the converter's JSON objects back into typed values,
// for the generated readers. Every failure names the field.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace castrelay::tracegen {

class JsonFieldError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// j must be an object of exactly field_count members.
void json_require_object(const nlohmann::json& j, size_t field_count);
const nlohmann::json& json_member(const nlohmann::json& j, const char* key);

template <typename T>
T json_int(const nlohmann::json& j, const char* key) {
    const nlohmann::json& v = json_member(j, key);
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    } else if (v.is_number_integer()) {
        const auto s = v.get<int64_t>();
        if (std::is_signed_v<T> && s >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
            s <= static_cast<int64_t>(std::numeric_limits<T>::max())) {
            return static_cast<T>(s);
        }
    } else if (!(v.is_number_float() && v.get<double>() == 0.0)) {
        // Only a zero may come as a float: "-0", which the reader keeps as -0.0.
        throw JsonFieldError(std::string("field '") + key + "' is not an integer");
    } else {
        return 0;
    }
    throw JsonFieldError(std::string("field '") + key + "' is out of range");
}

// A number, or one of the strings "NaN", "Infinity", "-Infinity".
float json_f32(const nlohmann::json& j, const char* key);

// {"size": n, "data": [n numbers 0..255]}
std::vector<uint8_t> json_bytes(const nlohmann::json& j, const char* key);

}  // namespace castrelay::tracegen
