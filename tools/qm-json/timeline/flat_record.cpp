#include "flat_record.h"

#include <cmath>
#include <limits>

namespace qm::json {

namespace {

const std::string* type_of(const std::vector<FieldType>& fields, std::string_view path) {
    for (const FieldType& f : fields) {
        if (f.path == path) return &f.type;
    }
    return nullptr;
}

// The renderers write non-finite floats as these strings.
bool non_finite(std::string_view s, double* d) {
    if (s == "NaN") {
        *d = std::numeric_limits<double>::quiet_NaN();
    } else if (s == "Infinity") {
        *d = std::numeric_limits<double>::infinity();
    } else if (s == "-Infinity") {
        *d = -std::numeric_limits<double>::infinity();
    } else {
        return false;
    }
    return true;
}

void leaf(simdjson::dom::element e, FlatValue& v) {
    using simdjson::dom::element_type;
    switch (e.type()) {
        case element_type::UINT64:
            v.kind = FlatValue::Kind::unsigned_integer;
            v.u = e.get_uint64().value_unsafe();
            break;
        case element_type::INT64:
            v.i = e.get_int64().value_unsafe();
            if (v.i >= 0) {
                v.kind = FlatValue::Kind::unsigned_integer;
                v.u = static_cast<uint64_t>(v.i);
            } else {
                v.kind = FlatValue::Kind::signed_integer;
            }
            break;
        case element_type::DOUBLE:
            v.kind = FlatValue::Kind::real;
            v.d = e.get_double().value_unsafe();
            break;
        case element_type::STRING: {
            const std::string_view s = e.get_string().value_unsafe();
            if (v.type == "f32" && non_finite(s, &v.d)) {
                v.kind = FlatValue::Kind::real;
            } else {
                v.kind = FlatValue::Kind::text;
                v.text = s;
            }
            break;
        }
        case element_type::BOOL:
            v.kind = FlatValue::Kind::unsigned_integer;
            v.u = e.get_bool().value_unsafe() ? 1 : 0;
            break;
        case element_type::ARRAY: {
            // A byte string is an array of byte values.
            std::string bytes;
            bool all_bytes = true;
            // Held by name: the loop must not run over a member of a temporary.
            const simdjson::dom::array array = e.get_array().value_unsafe();
            for (simdjson::dom::element b : array) {
                uint64_t byte = 0;
                if (b.get_uint64().get(byte) != simdjson::SUCCESS || byte > 255) {
                    all_bytes = false;
                    break;
                }
                bytes.push_back(static_cast<char>(byte));
            }
            if (all_bytes) {
                v.kind = FlatValue::Kind::bytes;
                v.text = std::move(bytes);
            } else {
                v.kind = FlatValue::Kind::text;
                v.text = simdjson::minify(e);
            }
            break;
        }
        default:
            v.kind = FlatValue::Kind::null;
            break;
    }
    // The description's type decides how an integer is kept.
    if (v.type == "f32" && v.kind == FlatValue::Kind::unsigned_integer) {
        v.kind = FlatValue::Kind::real;
        v.d = static_cast<double>(v.u);
    } else if (v.type == "f32" && v.kind == FlatValue::Kind::signed_integer) {
        v.kind = FlatValue::Kind::real;
        v.d = static_cast<double>(v.i);
    }
}

void walk(simdjson::dom::object object, const std::string& prefix, const std::vector<FieldType>& fields,
          std::vector<FlatValue>& out) {
    for (auto [key, value] : object) {
        const std::string path = prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
        simdjson::dom::object inner;
        if (value.get(inner) == simdjson::SUCCESS) {
            walk(inner, path, fields, out);
            continue;
        }
        FlatValue v;
        v.path = path;
        v.column = column_of(path);
        const std::string* type = type_of(fields, path);
        v.type = type != nullptr ? *type : "json";
        leaf(value, v);
        out.push_back(std::move(v));
    }
}

}  // namespace

std::string column_of(std::string_view path) {
    std::string c(path);
    for (char& ch : c) {
        if (ch == '.') ch = '_';
    }
    return c;
}

void flatten_record(const RecordView& record, const std::vector<FieldType>& fields,
                    std::vector<FlatValue>& out) {
    out.clear();
    simdjson::dom::object object;
    if (!record.valid() || record.root().get(object) != simdjson::SUCCESS) return;
    walk(object, "", fields, out);
}

}  // namespace qm::json
