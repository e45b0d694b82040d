/*
 * Turns a parsed record into a list of typed leaf values. flatten_record sets up a Walk, walk
 * recurses through the objects with one shared dotted path, and leaf converts each value that is
 * not descended into. The declared type is looked up before leaf runs, because leaf needs it to
 * tell a float from a text or an integer. The caller's vector is reused, so a result is valid only
 * until the next call with the same vector.
 */
#include "flat_record.h"

#include <cmath>
#include <limits>

namespace qm::json {

namespace {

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
            // simdjson reports an integer as INT64 whenever it fits, so 5 arrives here; it is
            // filed as unsigned, and only negative numbers become signed_integer.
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
            // Only a field declared f32 reads "NaN" as a number; in any other field the word stays
            // text.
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
            simdjson::dom::array array;
            if (e.get_array().get(array) != simdjson::SUCCESS) break;
            for (simdjson::dom::element b : array) {
                uint64_t byte = 0;
                // One element that is not an integer from 0 to 255 makes the whole array JSON
                // text: [1, 255] becomes two bytes, [1, 256] the text "[1,256]".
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
        // A float written without a fraction, such as 3, was parsed as an integer and becomes 3.0
        // here.
        v.kind = FlatValue::Kind::real;
        v.d = static_cast<double>(v.u);
    } else if (v.type == "f32" && v.kind == FlatValue::Kind::signed_integer) {
        v.kind = FlatValue::Kind::real;
        v.d = static_cast<double>(v.i);
    }
}

// Whether the nth field named key (counting from 0 in document order) was
// written as "-0": a float's negative zero, which the parser reads as the
// integer 0.
bool spelled_negative_zero(std::string_view json, std::string_view key, size_t nth) {
    // The pattern is the quoted key, a colon and one space, so only text spaced that way matches.
    std::string pattern(1, '"');
    pattern.append(key).append("\": ");
    size_t at = 0;
    for (size_t seen = 0;; ++seen) {
        at = json.find(pattern, at);
        if (at == std::string_view::npos) return false;
        at += pattern.size();
        if (seen == nth) break;
    }
    // The next character must end the value: "-0," and "-0}" match, "-0.5" does not.
    return json.substr(at, 2) == "-0" &&
           (at + 2 == json.size() || json[at + 2] == ',' || json[at + 2] == '}');
}

// One record's walk. The rows' strings are reused from record to record, so
// that a warm walk allocates nothing.
struct Walk {
    std::string_view json;
    bool has_negative_zero;
    const std::vector<FieldType>& fields;
    std::vector<FlatValue>& out;
    std::string& path;  // the key path being walked
    size_t used = 0;
    size_t cursor = 0;  // fields come in their description's order
    std::vector<std::pair<std::string, size_t>> keys_seen = {};

    const std::string* type_of(std::string_view p) {
        // One comparison is enough while the record follows the description. With fields a, b, c
        // and a record of a and c, c fails against b, is found by the scan and moves cursor to 3.
        if (cursor < fields.size() && fields[cursor].path == p) return &fields[cursor++].type;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].path == p) {
                cursor = i + 1;
                return &fields[i].type;
            }
        }
        return nullptr;
    }

    // Hands out the next element and grows out only when all are used. Column, path and type keep
    // their old contents, so the caller must set them; the reference lasts only until the next
    // call, which may reallocate.
    FlatValue& next() {
        if (used == out.size()) out.emplace_back();
        FlatValue& v = out[used++];
        v.kind = FlatValue::Kind::null;
        v.u = 0;
        v.i = 0;
        v.d = 0;
        v.text.clear();
        return v;
    }

    size_t count_key(std::string_view key) {
        for (auto& [k, n] : keys_seen) {
            if (k == key) return n++;
        }
        keys_seen.emplace_back(key, 1);
        return 0;
    }
};

void walk(simdjson::dom::object object, Walk& w) {
    const size_t base = w.path.size();
    for (auto [key, value] : object) {
        // Cuts off the previous sibling's key: after "packet.session_id" the path goes back to
        // "packet" before the next key is added.
        w.path.resize(base);
        if (base > 0) w.path += '.';
        w.path += key;
        const std::string* type = w.type_of(w.path);
        simdjson::dom::object inner;
        simdjson::dom::element data;
        if (value.get(inner) == simdjson::SUCCESS) {
            // A byte string is {"size": n, "data": [bytes]}: one value.
            if (type == nullptr || *type != "bytes" || inner["data"].get(data) != simdjson::SUCCESS) {
                // Also reached by a field declared bytes that has no "data" member. The object
                // itself gives no value, so an empty one leaves no trace in the row.
                walk(inner, w);
                continue;
            }
            value = data;
        }
        FlatValue& v = w.next();
        v.path.assign(w.path);
        v.column.assign(w.path);
        for (char& ch : v.column) {
            if (ch == '.') ch = '_';
        }
        v.type.assign(type != nullptr ? std::string_view(*type) : std::string_view("json"));
        leaf(value, v);
        if (w.has_negative_zero && v.type == "f32" && v.kind == FlatValue::Kind::real && v.d == 0 &&
            spelled_negative_zero(w.json, key, w.count_key(key))) {
            v.d = -0.0;
        } else if (w.has_negative_zero) {
            w.count_key(key);
        }
    }
    w.path.resize(base);
}

}  // namespace

// walk makes the same replacement in place; the two must agree, or names from here would not match
// the columns of flattened rows.
std::string column_of(std::string_view path) {
    std::string c(path);
    for (char& ch : c) {
        if (ch == '.') ch = '_';
    }
    return c;
}

std::span<const FlatValue> flatten_record(const RecordView& record, const std::vector<FieldType>& fields,
                                          std::vector<FlatValue>& out) {
    simdjson::dom::object object;
    if (!record.valid() || record.root().get(object) != simdjson::SUCCESS) return {};
    const std::string_view json = record.text();
    thread_local std::string path;
    path.clear();
    Walk w{json, json.find("-0") != std::string_view::npos, fields, out, path};
    walk(object, w);
    // out may still hold more elements from a longer record, so the span stops at used.
    return {out.data(), w.used};
}

}  // namespace qm::json
