/*
 * Reads numbers out of one parsed JSON record, by exact path or by searching for a field name.
 * parse must come first; a failed parse or a root that is not an object leaves valid_ false, and
 * both lookups then return nothing. text_ is only a view, so the caller's string must outlive its
 * use, and a new parse replaces the document that root_ points into.
 */
#include "record_view.h"

#include <charconv>

namespace qm::json {

namespace {

std::optional<Number> to_number(simdjson::dom::element e) {
    Number n;
    switch (e.type()) {
        case simdjson::dom::element_type::UINT64:
            n.kind = Number::Kind::unsigned_integer;
            n.u = e.get_uint64().value_unsafe();
            return n;
        case simdjson::dom::element_type::INT64: {
            const int64_t v = e.get_int64().value_unsafe();
            // Zero and above become unsigned_integer, so find_in needs to accept one kind only.
            if (v >= 0) {
                n.kind = Number::Kind::unsigned_integer;
                n.u = static_cast<uint64_t>(v);
            } else {
                n.kind = Number::Kind::signed_integer;
                n.i = v;
            }
            return n;
        }
        case simdjson::dom::element_type::DOUBLE:
            n.kind = Number::Kind::real;
            n.d = e.get_double().value_unsafe();
            return n;
        default:
            return std::nullopt;  // also the strings that stand for NaN and infinities
    }
}

std::optional<uint64_t> find_in(simdjson::dom::object object, std::string_view field) {
    simdjson::dom::element e;
    if (object[field].get(e) == simdjson::SUCCESS) {
        // A field at this level settles the search of this object, usable or not: {"id": "x", "a":
        // {"id": 7}} gives nothing.
        const auto n = to_number(e);
        if (n && n->kind == Number::Kind::unsigned_integer) return n->u;
        return std::nullopt;
    }
    // Goes depth first in document order, through objects but not arrays.
    for (auto [key, value] : object) {
        simdjson::dom::object inner;
        if (value.get(inner) != simdjson::SUCCESS) continue;
        if (auto found = find_in(inner, field)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::string Number::text() const {
    // Enough for 20 characters of a 64-bit integer or 24 of a shortest double. to_chars writes no
    // terminator, so r.ptr marks the end.
    char buf[32];
    std::to_chars_result r{};
    switch (kind) {
        case Kind::unsigned_integer:
            r = std::to_chars(buf, buf + sizeof buf, u);
            break;
        case Kind::signed_integer:
            r = std::to_chars(buf, buf + sizeof buf, i);
            break;
        case Kind::real:
            r = std::to_chars(buf, buf + sizeof buf, d);  // shortest text that reads back the same
            break;
    }
    return std::string(buf, r.ptr);
}

bool RecordView::parse(std::string_view text) {
    text_ = text;
    valid_ = parser_.parse(text.data(), text.size()).get(root_) == simdjson::SUCCESS && root_.is_object();
    return valid_;
}

std::optional<Number> RecordView::number(std::string_view path) const {
    if (!valid_) return std::nullopt;
    simdjson::dom::element e = root_;
    while (!path.empty()) {
        // For "packet.size" the first round steps into packet and leaves "size"; the second finds
        // no dot, takes the rest and empties path. A path empty from the start gives nothing, as
        // the root is an object.
        const size_t dot = path.find('.');
        simdjson::dom::object object;
        if (e.get(object) != simdjson::SUCCESS) return std::nullopt;
        if (object[path.substr(0, dot)].get(e) != simdjson::SUCCESS) return std::nullopt;
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return to_number(e);
}

std::optional<uint64_t> RecordView::find_unsigned(std::string_view field) const {
    simdjson::dom::object object;
    if (!valid_ || root_.get(object) != simdjson::SUCCESS) return std::nullopt;
    return find_in(object, field);
}

}  // namespace qm::json
