// Names for tables and columns that SQLite takes as distinct: SQLite compares
// identifiers without regard to ASCII case, so "X_Y" and "x_y" are one name.
// A name already taken gets the first free suffix "_2", "_3", ...; each
// stem remembers where its search ended, so that many names of one stem
// cost no more than one search each.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qm::json::formats::sqlite {

class UniqueNames {
  public:
    // A name nobody may take (the database's own tables, "trace" and "seq"
    // among a table's columns).
    void reserve(std::string_view name);
    bool taken(std::string_view name) const;
    // stem itself when free, else stem_N for the smallest free N >= 2 past
    // those this stem already gave; taken from then on.
    std::string take(std::string_view stem);

  private:
    std::unordered_set<std::string> taken_;         // folded to lower case
    std::unordered_map<std::string, size_t> next_;  // by folded stem
};

// The ASCII lower case of name: how SQLite compares identifiers.
std::string fold_case(std::string_view name);

// The stem of an event table's name: the short name with every character
// but ASCII letters, digits and _ made _, "event" when nothing is left, and
// kept off SQLite's reserved "sqlite_" names.
std::string table_stem(std::string_view short_name);

}  // namespace qm::json::formats::sqlite
