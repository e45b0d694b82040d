// A record's fields read from its JSON text, for records whose renderer's
// calls fit no shape and for text rendered elsewhere: the text is parsed and
// its members laid out as the view's fields, in document order.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

#include "qm-json/records/record_view.h"

namespace qm::json::records {

class ParsedRecord {
  public:
    // The fields of text, which the caller keeps alive while the view is
    // used; a text that is no JSON object gives a view without fields.
    const RecordView& parse(std::string_view text);

  private:
    struct Names {
        size_t path;  // in strings_
        size_t path_size;
        size_t column;
    };
    void walk(simdjson::dom::object object, uint32_t depth);
    void leaf(simdjson::dom::element e, FieldValue& v);
    void put_bytes(FieldValue& v, std::string_view s);

    simdjson::dom::parser parser_;
    std::vector<FieldInfo> infos_;
    std::vector<FieldValue> values_;
    std::vector<Names> names_;
    std::string strings_;  // paths and columns
    std::string bytes_;    // strings, bytes and JSON texts of the values
    std::string path_;
    RecordView view_;
};

}  // namespace qm::json::records
