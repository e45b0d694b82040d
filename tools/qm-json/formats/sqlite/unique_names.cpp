/*
 * Keeps identifiers distinct under ASCII case folding. Every lookup and insertion folds its name
 * first, while take returns the stem with the capitals it came with. The stem from table_stem is
 * cleaned but not yet unique, so it still has to go through take.
 */
#include "qm-json/formats/sqlite/unique_names.h"

namespace qm::json::formats::sqlite {

std::string fold_case(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

void UniqueNames::reserve(std::string_view name) { taken_.insert(fold_case(name)); }

bool UniqueNames::taken(std::string_view name) const { return taken_.count(fold_case(name)) > 0; }

std::string UniqueNames::take(std::string_view stem) {
    std::string folded = fold_case(stem);
    if (taken_.insert(folded).second) return std::string(stem);
    // A reference into the map, so the increments below are kept: with "a" taken, the next
    // take("a") gives "a_2" and leaves 3 here.
    size_t& n = next_.try_emplace(folded, 2).first->second;
    for (;; ++n) {
        std::string candidate = std::string(stem) + "_" + std::to_string(n);
        if (taken_.insert(fold_case(candidate)).second) {
            ++n;
            return candidate;
        }
    }
}

std::string table_stem(std::string_view short_name) {
    std::string stem;
    for (const char ch : short_name) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores.
        stem += plain ? ch : '_';
    }
    if (stem.empty()) return "event";
    // SQLite keeps names that begin so for itself.
    if (fold_case(stem).rfind("sqlite_", 0) == 0) stem = "event_" + stem;
    return stem;
}

}  // namespace qm::json::formats::sqlite
