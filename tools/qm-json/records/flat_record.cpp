/*
 * Turns a record's nested fields into a row of leaf values, each with its path, column, type and
 * converted value. flatten_record walks the fields by index and recurses into objects, while leaf
 * converts one value and lets the type f32 override how it was written. Flattener does that walk
 * once per shape and field list, keeps the row as a plan, and from then on only runs leaf again on
 * the remembered field indexes. Records without a shape are walked on each call.
 */
#include "qm-json/records/flat_record.h"

#include <cmath>
#include <limits>

namespace qm::json::records {

namespace {

constexpr std::string_view kJson = "json";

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

// Sets the kind and the one member that goes with it. For numbers and nulls the text is not
// touched, so a reused value must come with its text already cleared.
void leaf(const RecordView& record, size_t i, bool f32, FlatValue& v) {
    const FieldValue& f = record.value(i);
    switch (f.kind) {
        case FieldKind::unsigned_integer:
        case FieldKind::boolean:
            v.kind = FlatValue::Kind::unsigned_integer;
            v.u = f.u;
            break;
        case FieldKind::signed_integer:
            v.kind = FlatValue::Kind::signed_integer;
            v.i = f.i;
            break;
        case FieldKind::real:
            v.kind = FlatValue::Kind::real;
            v.d = f.d;
            break;
        case FieldKind::text:
            if (f32 && non_finite(record.bytes(i), &v.d)) {
                v.kind = FlatValue::Kind::real;
            } else {
                v.kind = FlatValue::Kind::text;
                v.text.assign(record.bytes(i));
            }
            break;
        case FieldKind::bytes:
            v.kind = FlatValue::Kind::bytes;
            v.text.assign(record.bytes(i));
            break;
        case FieldKind::json:
            v.kind = FlatValue::Kind::text;
            v.text.assign(record.bytes(i));
            break;
        case FieldKind::object:
        case FieldKind::null:
            v.kind = FlatValue::Kind::null;
            break;
    }
    // The description's type decides how an integer is kept.
    if (f32 && v.kind == FlatValue::Kind::unsigned_integer) {
        // An f32 written without a fraction arrives as an integer: 3 becomes 3.0 here and has the
        // same kind as 3.5.
        v.kind = FlatValue::Kind::real;
        v.d = static_cast<double>(v.u);
    } else if (f32 && v.kind == FlatValue::Kind::signed_integer) {
        v.kind = FlatValue::Kind::real;
        v.d = static_cast<double>(v.i);
    }
}

// Whether the nth field named key (counting from 0 in document order) was
// written as "-0": a float's negative zero, which the parser reads as the
// integer 0. Only for fields parsed from text; a shape knows it.
bool spelled_negative_zero(std::string_view json, std::string_view key, size_t nth) {
    std::string pattern(1, '"');
    pattern.append(key).append("\": ");
    size_t at = 0;
    for (size_t seen = 0;; ++seen) {
        at = json.find(pattern, at);
        if (at == std::string_view::npos) return false;
        at += pattern.size();
        if (seen == nth) break;
    }
    // The character after the zero decides: "-0," and "-0}" match, while "-0.5" has a dot there
    // and does not.
    return json.substr(at, 2) == "-0" &&
           (at + 2 == json.size() || json[at + 2] == ',' || json[at + 2] == '}');
}

// One record's walk; the row's elements are reused from record to record.
struct Walk {
    const RecordView& record;
    bool parsed_negative_zero;  // parsed from a text that holds "-0"
    const std::vector<FieldType>& fields;
    std::vector<FlatValue>& out;
    size_t used = 0;
    size_t cursor = 0;  // fields come in their description's order
    std::vector<std::pair<std::string_view, size_t>> keys_seen = {};

    // Fields that come in the listed order match at the cursor without a search. With a, b and c
    // listed and b absent from the record, c misses at b, the scan finds it at index 2 and the
    // cursor goes to 3. An unlisted path leaves the cursor alone.
    const std::string* type_of(std::string_view p) {
        if (cursor < fields.size() && fields[cursor].path == p) return &fields[cursor++].type;
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].path == p) {
                cursor = i + 1;
                return &fields[i].type;
            }
        }
        return nullptr;
    }

    // The row's strings keep their memory from record to record.
    FlatValue& next() {
        // Growing may move the elements, so a reference from an earlier call must not be used
        // after this one.
        if (used == out.size()) out.emplace_back();
        FlatValue& v = out[used++];
        v.field = 0;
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

void walk(size_t begin, size_t end, Walk& w) {
    const RecordView& r = w.record;
    // An info's end is the index after its last descendant, so the step skips a whole subtree. In
    // {"a": {"b": 1, "c": 2}, "d": 3} the object a at 0 ends at 3: the recursion takes 1 and 2,
    // then the loop goes on with d.
    for (size_t i = begin; i < end; i = r.info(i).end) {
        const FieldInfo& info = r.info(i);
        const std::string* type = w.type_of(info.path);
        size_t value = i;
        if (r.value(i).kind == FieldKind::object) {
            // A byte string is {"size": n, "data": [bytes]}: one value.
            std::optional<size_t> data;
            if (type != nullptr && *type == "bytes") {
                for (size_t m = i + 1; m < info.end; m = r.info(m).end) {
                    if (r.info(m).key == "data") {
                        data = m;
                        break;
                    }
                }
            }
            if (!data) {
                walk(i + 1, info.end, w);
                continue;
            }
            // The value is read from the data member, but path, column and type stay those of the
            // enclosing object.
            value = *data;
        }
        FlatValue& v = w.next();
        v.path.assign(info.path);
        v.column.assign(info.column);
        v.field = value;
        v.type.assign(type != nullptr ? std::string_view(*type) : kJson);
        const bool f32 = v.type == "f32";
        leaf(r, value, f32, v);
        const bool real_zero = f32 && v.kind == FlatValue::Kind::real && v.d == 0;
        if (r.shape() != nullptr) {
            if (real_zero && r.value(value).negative_zero) v.d = -0.0;
        } else if (w.parsed_negative_zero) {
            // A zero not spelled "-0" counts its key once more: parsed
            // records flatten as they always have.
            if (real_zero && spelled_negative_zero(r.text(), info.key, w.count_key(info.key))) {
                v.d = -0.0;
            } else {
                w.count_key(info.key);
            }
        }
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

std::span<const FlatValue> Flattener::flatten(const RecordView& record,
                                              const std::vector<FieldType>& fields) {
    if (record.shape() == nullptr) return flatten_record(record, fields, parsed_);
    std::vector<Plan>& plans = plans_[record.shape()];
    Plan* plan = nullptr;
    for (Plan& p : plans) {
        // The address picked the list of plans; the serial tells apart shapes that had the same
        // address. The field list is compared by address alone, so its contents must not change
        // between calls.
        if (p.shape == record.shape()->serial && p.fields == &fields) plan = &p;
    }
    if (plan == nullptr) {
        // The walk depends on the shape and the types alone: walk once.
        plan = &plans.emplace_back();
        plan->shape = record.shape()->serial;
        plan->fields = &fields;
        const std::span<const FlatValue> row = flatten_record(record, fields, plan->row);
        plan->row.resize(row.size());
        for (const FlatValue& v : plan->row) plan->f32.push_back(v.type == "f32");
        return plan->row;
    }
    for (size_t k = 0; k < plan->row.size(); ++k) {
        FlatValue& v = plan->row[k];
        const bool f32 = plan->f32[k];
        v.text.clear();
        // Path, column, type and field index stay from the first walk. The kind is worked out
        // anew, since an f32 may be a number in one record and "NaN" in the next.
        leaf(record, v.field, f32, v);
        if (f32 && v.kind == FlatValue::Kind::real && v.d == 0 && record.value(v.field).negative_zero)
            v.d = -0.0;
    }
    return plan->row;
}

std::span<const FlatValue> flatten_record(const RecordView& record, const std::vector<FieldType>& fields,
                                          std::vector<FlatValue>& out) {
    if (!record.valid()) return {};
    // One search of the whole text spares records without "-0" the search per field. A hit such as
    // "-0.5" only switches the closer check on.
    const bool parsed_negative_zero =
        record.shape() == nullptr && record.text().find("-0") != std::string_view::npos;
    Walk w{record, parsed_negative_zero, fields, out};
    walk(0, record.size(), w);
    // The span covers the filled elements only; out may hold more from a longer record.
    return {out.data(), w.used};
}

}  // namespace qm::json::records
