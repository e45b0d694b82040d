// Where a path lies in the records of one shape does not change from record
// to record: the reader that hands out views remembers each answer, by the
// shape's serial and by the path's text, so that a sink asking for the same
// few fields of every record walks the fields once per shape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qm-json/records/integer_map.h"

namespace qm::json::records {

// The answers for the records of one shape.
class ShapeLookups {
  public:
    enum class Query : uint8_t { path, unsigned_field };
    static constexpr size_t kMaxFields = 4;
    static constexpr size_t kMaxAnswers = 64;

    // The fields an answer names, in order (none: the query finds nothing).
    struct Fields {
        uint32_t size = 0;
        std::array<uint32_t, kMaxFields> index{};
    };

    // The answer remembered for the query, or null.
    const Fields* find(Query query, std::string_view text) const {
        for (const Answer& a : answers_) {
            if (a.query == query && a.text == text) return &a.fields;
        }
        return nullptr;
    }
    void remember(Query query, std::string_view text, const Fields& fields) {
        if (answers_.size() < kMaxAnswers) answers_.push_back({query, std::string(text), fields});
    }

  private:
    struct Answer {
        Query query;
        std::string text;
        Fields fields;
    };
    std::vector<Answer> answers_;
};

class LookupCache {
  public:
    ShapeLookups& of(uint64_t serial) { return by_shape_[serial]; }

  private:
    IntegerMap<ShapeLookups> by_shape_;
};

}  // namespace qm::json::records
