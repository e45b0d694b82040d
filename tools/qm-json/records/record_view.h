// Reads values out of one record: its fields in document order, looked up
// by field path ("packet.session_id") the way a JSON reader finds them. The
// fields come from the renderer's stream calls (typed, through the record's
// shape) or from the record's JSON text parsed (ParsedRecord); either way
// they are what the JSON text says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qm-json/records/lookup_cache.h"
#include "qm-json/records/record_fields.h"
#include "qm-json/records/record_shape.h"

namespace qm::json::records {

// A JSON number as it was written, with its value.
struct Number {
    enum class Kind { unsigned_integer, signed_integer, real };
    Kind kind = Kind::unsigned_integer;
    uint64_t u = 0;  // unsigned_integer
    int64_t i = 0;   // signed_integer
    double d = 0;    // real
    // The value as text that a JSON reader gives back exactly.
    std::string text() const;
    // The value as a double, for plots and sums (integers past 2^53 round).
    double as_double() const {
        return kind == Kind::unsigned_integer ? static_cast<double>(u)
               : kind == Kind::signed_integer ? static_cast<double>(i)
                                              : d;
    }
    // The same written at p, which has room for kMaxText; returns its end.
    static constexpr size_t kMaxText = 32;
    char* write(char* p) const;
};

class RecordView {
  public:
    // No record: lookups find nothing.
    RecordView() = default;
    // Fields kept by the caller. shape: the shape they follow, null for
    // fields parsed from text; lookups, when given, remembers lookups in
    // records of that shape.
    RecordView(const RecordShape* shape, std::span<const FieldInfo> infos, const FieldValue* values,
               std::string_view bytes, std::string_view text, LookupCache* lookups = nullptr)
        : shape_(shape),
          cache_(shape != nullptr ? lookups : nullptr),
          infos_(infos.data()),
          values_(values),
          size_(infos.size()),
          bytes_(bytes),
          text_(text),
          valid_(true) {}
    // A record known by its text alone.
    static RecordView text_only(std::string_view text) {
        RecordView v;
        v.text_ = text;
        return v;
    }

    // False when there are no fields (no record, or text that is no JSON
    // object); lookups then find nothing.
    bool valid() const { return valid_; }
    size_t size() const { return size_; }
    const FieldInfo& info(size_t i) const { return infos_[i]; }
    const FieldValue& value(size_t i) const { return values_[i]; }
    // The string, bytes or JSON text of field i.
    std::string_view bytes(size_t i) const {
        return std::string_view(bytes_.data() + values_[i].offset, values_[i].size);
    }

    // The field at path, if any, and its value when it is a number.
    std::optional<size_t> find(std::string_view path) const;
    std::optional<Number> number(std::string_view path) const;
    std::optional<Number> number_at(size_t i) const;
    // The first member named key of the nested record at field i.
    std::optional<size_t> member_of(size_t i, std::string_view key) const {
        if (values_[i].kind != FieldKind::object) return std::nullopt;
        return member(i + 1, infos_[i].end, key);
    }
    // The first value of field at the top level, else inside nested
    // records, depth first, when it is a non-negative integer.
    std::optional<uint64_t> find_unsigned(std::string_view field) const;
    // The same in two steps, for a caller that keeps the places for records
    // of one shape: where the value may be (false when there are more places
    // than Fields holds), then the value found there.
    bool unsigned_places(std::string_view field, ShapeLookups::Fields& out) const {
        return candidates(0, size_, field, out);
    }
    std::optional<uint64_t> unsigned_at(const ShapeLookups::Fields& places) const {
        for (uint32_t k = 0; k < places.size; ++k) {
            const FieldValue& v = values_[places.index[k]];
            if (v.kind == FieldKind::unsigned_integer) return v.u;
        }
        return std::nullopt;
    }

    // The record's JSON text when it was rendered (empty otherwise).
    std::string_view text() const { return text_; }
    // The shape the fields follow; null when they were parsed from text.
    const RecordShape* shape() const { return shape_; }

  private:
    std::optional<size_t> member(size_t begin, size_t end, std::string_view key) const;
    std::optional<size_t> walk(std::string_view path) const;
    // The fields that may hold field's value, in the order they are tried.
    bool candidates(size_t begin, size_t end, std::string_view field, ShapeLookups::Fields& out) const;
    // The same found by walking, when there are too many.
    std::optional<uint64_t> find_in(size_t begin, size_t end, std::string_view field) const;

    const RecordShape* shape_ = nullptr;
    // The answers for this shape, found on the first lookup.
    ShapeLookups* lookups() const {
        if (lookups_ == nullptr && cache_ != nullptr) lookups_ = &cache_->of(shape_->serial);
        return lookups_;
    }
    LookupCache* cache_ = nullptr;
    mutable ShapeLookups* lookups_ = nullptr;
    const FieldInfo* infos_ = nullptr;
    const FieldValue* values_ = nullptr;
    size_t size_ = 0;
    std::string_view bytes_;
    std::string_view text_;
    bool valid_ = false;
};

}  // namespace qm::json::records
