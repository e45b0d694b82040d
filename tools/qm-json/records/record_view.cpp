/*
 * Looks up a record's fields by dotted path or by bare name, and turns numeric ones into a Number
 * that can write itself as text. Fields lie in document order, and each one's end index lets a
 * search step over its members, so nesting needs no tree. find and find_unsigned ask the lookup
 * cache first and otherwise search; without a cache they search each time. The cache holds
 * positions, so values are read from the record at hand.
 */
#include "qm-json/records/record_view.h"

#include <charconv>

#include "qm-json/output/seconds_text.h"

namespace qm::json::records {

// Returns the end of the text. p needs room for kMaxText characters; format_shortest is not told
// that limit, hence the assertion.
char* Number::write(char* p) const {
    switch (kind) {
        case Kind::unsigned_integer:
            return std::to_chars(p, p + kMaxText, u).ptr;
        case Kind::signed_integer:
            return std::to_chars(p, p + kMaxText, i).ptr;
        case Kind::real:
            break;
    }
    static_assert(kMaxText >= output::kMaxSecondsText);
    return output::format_shortest(p, d);  // shortest text that reads back the same
}

std::string Number::text() const {
    char buf[kMaxText];
    return std::string(buf, write(buf));
}

// The first member named key of the object whose members span [begin, end).
std::optional<size_t> RecordView::member(size_t begin, size_t end, std::string_view key) const {
    for (size_t i = begin; i < end; i = infos_[i].end) {
        if (infos_[i].key == key) return i;
    }
    return std::nullopt;
}

std::optional<size_t> RecordView::find(std::string_view path) const {
    ShapeLookups* lookups = this->lookups();
    if (lookups == nullptr) return walk(path);
    // A miss is remembered too, as an entry of size 0, so a known absent path is not walked again.
    if (const auto* known = lookups->find(ShapeLookups::Query::path, path)) {
        if (known->size == 0) return std::nullopt;
        return known->index[0];
    }
    const auto at = walk(path);
    ShapeLookups::Fields fields;
    if (at) fields.index[fields.size++] = static_cast<uint32_t>(*at);
    lookups->remember(ShapeLookups::Query::path, path, fields);
    return at;
}

std::optional<size_t> RecordView::walk(std::string_view path) const {
    // Segment by segment, as a JSON reader walks the path; the record itself
    // is no field.
    if (!valid_ || path.empty()) return std::nullopt;
    std::optional<size_t> at;
    size_t begin = 0;
    size_t end = size_;
    while (!path.empty()) {
        if (at && values_[*at].kind != FieldKind::object) return std::nullopt;
        const size_t dot = path.find('.');
        // With packet at 0 ending at 3 and its members at 1 and 2, "packet.session_id" finds 0
        // first and then searches only from 1 up to 3.
        at = member(begin, end, path.substr(0, dot));
        if (!at) return std::nullopt;
        begin = *at + 1;
        end = infos_[*at].end;
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return at;
}

std::optional<Number> RecordView::number_at(size_t i) const {
    const FieldValue& v = values_[i];
    Number n;
    switch (v.kind) {
        case FieldKind::unsigned_integer:
            n.kind = Number::Kind::unsigned_integer;
            n.u = v.u;
            return n;
        case FieldKind::signed_integer:
            n.kind = Number::Kind::signed_integer;
            n.i = v.i;
            return n;
        case FieldKind::real:
            n.kind = Number::Kind::real;
            n.d = v.d;
            return n;
        default:
            return std::nullopt;  // also the strings that stand for NaN and infinities
    }
}

std::optional<Number> RecordView::number(std::string_view path) const {
    const auto at = find(path);
    if (!at) return std::nullopt;
    return number_at(*at);
}

// A level that holds field decides there; one that does not tries its
// nested records in order. False when there are more than a cache entry holds.
bool RecordView::candidates(size_t begin, size_t end, std::string_view field,
                            ShapeLookups::Fields& out) const {
    if (const auto at = member(begin, end, field)) {
        if (out.size == ShapeLookups::kMaxFields) return false;
        out.index[out.size++] = static_cast<uint32_t>(*at);
        return true;
    }
    for (size_t i = begin; i < end; i = infos_[i].end) {
        if (values_[i].kind == FieldKind::object && !candidates(i + 1, infos_[i].end, field, out))
            return false;
    }
    return true;
}

// Caches the positions of candidates and not a number: the same field can be signed_integer in one
// record and unsigned_integer in the next, so the choice is left to unsigned_at for each record.
std::optional<uint64_t> RecordView::find_unsigned(std::string_view field) const {
    if (!valid_) return std::nullopt;
    ShapeLookups::Fields fields;
    ShapeLookups* lookups = this->lookups();
    const ShapeLookups::Fields* known =
        lookups != nullptr ? lookups->find(ShapeLookups::Query::unsigned_field, field) : nullptr;
    if (known == nullptr) {
        // A list that was cut short is not stored, as it would hide later candidates; find_in
        // searches the record directly instead.
        if (!candidates(0, size_, field, fields)) return find_in(0, size_, field);
        if (lookups != nullptr) lookups->remember(ShapeLookups::Query::unsigned_field, field, fields);
        known = &fields;
    }
    return unsigned_at(*known);
}

// A level that holds the field ends the search of its own branch only. With n = -1 in a and n = 7
// in the later b, the result is 7; with n = -1 in the record itself there is none, whatever is
// nested.
std::optional<uint64_t> RecordView::find_in(size_t begin, size_t end, std::string_view field) const {
    if (const auto at = member(begin, end, field)) {
        if (values_[*at].kind == FieldKind::unsigned_integer) return values_[*at].u;
        return std::nullopt;
    }
    for (size_t i = begin; i < end; i = infos_[i].end) {
        if (values_[i].kind != FieldKind::object) continue;
        if (auto found = find_in(i + 1, infos_[i].end, field)) return found;
    }
    return std::nullopt;
}

}  // namespace qm::json::records
