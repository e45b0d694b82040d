// Reads values out of one record as the plug-in rendered it: the JSON text
// is parsed once and looked up by field path ("packet.session_id").
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm::json {

// A JSON number as it was written, with its value.
struct Number {
    enum class Kind { unsigned_integer, signed_integer, real };
    Kind kind = Kind::unsigned_integer;
    uint64_t u = 0;  // unsigned_integer
    int64_t i = 0;   // signed_integer
    double d = 0;    // real
    // The value as text that a JSON reader gives back exactly.
    std::string text() const;
};

class RecordView {
  public:
    // False when text is no JSON object; lookups then find nothing.
    bool parse(std::string_view text);
    // Forgets the last record: lookups find nothing.
    void clear() { valid_ = false; }

    std::optional<Number> number(std::string_view path) const;
    // The first value of field at the top level, else inside nested
    // records, depth first, when it is a non-negative integer.
    std::optional<uint64_t> find_unsigned(std::string_view field) const;

    // The text last parsed (the caller keeps it alive).
    std::string_view text() const { return text_; }
    // The parsed document, for walking every field.
    simdjson::dom::element root() const { return root_; }
    bool valid() const { return valid_; }

  private:
    simdjson::dom::parser parser_;
    simdjson::dom::element root_;
    std::string_view text_;
    bool valid_ = false;
};

}  // namespace qm::json
