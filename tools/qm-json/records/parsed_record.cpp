/*
 * Parses a JSON text and lays its members out as parallel lists of infos and values, with an
 * object ahead of its own members. parse clears the buffers, walk recurses through the objects and
 * leaf converts the other values. Names and contents are gathered in shared strings and noted as
 * offsets, because those strings may move while they grow; parse makes the name views once the
 * walk is over. The returned view refers to these buffers, so the next parse ends its use.
 */
#include "qm-json/records/parsed_record.h"

namespace qm::json::records {

void ParsedRecord::put_bytes(FieldValue& v, std::string_view s) {
    v.offset = static_cast<uint32_t>(bytes_.size());
    v.size = static_cast<uint32_t>(s.size());
    bytes_.append(s);
}

void ParsedRecord::leaf(simdjson::dom::element e, FieldValue& v) {
    using simdjson::dom::element_type;
    switch (e.type()) {
        case element_type::UINT64:
            v.kind = FieldKind::unsigned_integer;
            v.u = e.get_uint64().value_unsafe();
            break;
        case element_type::INT64: {
            const int64_t i = e.get_int64().value_unsafe();
            // The parser reports 5 as a signed integer; it is stored as unsigned here, so
            // signed_integer stands for negative values alone.
            if (i >= 0) {
                v.kind = FieldKind::unsigned_integer;
                v.u = static_cast<uint64_t>(i);
            } else {
                v.kind = FieldKind::signed_integer;
                v.i = i;
            }
            break;
        }
        case element_type::DOUBLE:
            v.kind = FieldKind::real;
            v.d = e.get_double().value_unsafe();
            break;
        case element_type::STRING:
            v.kind = FieldKind::text;
            put_bytes(v, e.get_string().value_unsafe());
            break;
        case element_type::BOOL:
            v.kind = FieldKind::boolean;
            v.u = e.get_bool().value_unsafe() ? 1 : 0;
            break;
        case element_type::ARRAY: {
            // An array of byte values is a byte string; any other keeps its text.
            const size_t start = bytes_.size();
            bool all_bytes = true;
            simdjson::dom::array array;
            if (e.get_array().get(array) != simdjson::SUCCESS) break;
            for (simdjson::dom::element b : array) {
                uint64_t byte = 0;
                // A negative number, a fraction or 256 ends the attempt. [1, 255] gives two bytes,
                // and an empty array gives a byte string of size 0.
                if (b.get_uint64().get(byte) != simdjson::SUCCESS || byte > 255) {
                    all_bytes = false;
                    break;
                }
                bytes_.push_back(static_cast<char>(byte));
            }
            if (all_bytes) {
                v.kind = FieldKind::bytes;
                v.offset = static_cast<uint32_t>(start);
                v.size = static_cast<uint32_t>(bytes_.size() - start);
            } else {
                // For [1, 256] the byte 1 was already appended; it is dropped before the array's
                // text goes in its place.
                bytes_.resize(start);
                v.kind = FieldKind::json;
                put_bytes(v, simdjson::minify(e));
            }
            break;
        }
        case element_type::NULL_VALUE:
        case element_type::OBJECT:
            v.kind = FieldKind::null;
            break;
    }
}

void ParsedRecord::walk(simdjson::dom::object object, uint32_t depth) {
    const size_t base = path_.size();
    for (auto [key, value] : object) {
        // The levels share path_; cutting it back to base removes the previous sibling's name.
        path_.resize(base);
        if (base > 0) path_ += '.';
        path_ += key;
        const size_t index = infos_.size();
        FieldInfo& info = infos_.emplace_back();
        info.key = key;  // the parser keeps its strings until the next parse
        info.depth = depth;
        Names& n = names_.emplace_back();
        n.path = strings_.size();
        n.path_size = path_.size();
        strings_ += path_;
        n.column = strings_.size();
        // One character replaces one, so the column is as long as the path and path_size serves
        // both.
        for (const char c : path_) strings_ += c == '.' ? '_' : c;
        FieldValue& v = values_.emplace_back();
        simdjson::dom::object inner;
        if (value.get(inner) == simdjson::SUCCESS) {
            v.kind = FieldKind::object;
            walk(inner, depth + 1);
        } else {
            leaf(value, values_[index]);
        }
        // The recursion may have moved the vector, so the info is reached by index and not through
        // the reference above. In {"a": {"b": 1}, "c": 2}, a at 0 ends at 2 and c at 2 ends at 3.
        infos_[index].end = static_cast<uint32_t>(infos_.size());
    }
    path_.resize(base);
}

const RecordView& ParsedRecord::parse(std::string_view text) {
    infos_.clear();
    values_.clear();
    names_.clear();
    strings_.clear();
    bytes_.clear();
    path_.clear();
    simdjson::dom::element root;
    simdjson::dom::object object;
    if (parser_.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS ||
        root.get(object) != simdjson::SUCCESS) {
        view_ = RecordView::text_only(text);
        return view_;
    }
    walk(object, 0);
    // The strings are complete: the views into them stay put.
    for (size_t i = 0; i < infos_.size(); ++i) {
        const Names& n = names_[i];
        infos_[i].path = std::string_view(strings_).substr(n.path, n.path_size);
        infos_[i].column = std::string_view(strings_).substr(n.column, n.path_size);
    }
    // The null shape marks the fields as parsed; flatten_record tests for it before it looks for
    // "-0" in the text.
    view_ = RecordView(nullptr, infos_, values_.data(), bytes_, text);
    return view_;
}

}  // namespace qm::json::records
