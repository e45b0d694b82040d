/*
 * Looks for two columns of one event that would share a name, by entering each under its
 * lower-case form in a map and reporting the first that is already there.
 */
#include "qm-json/records/field_columns.h"

#include <unordered_map>

#include "qm-json/records/flat_record.h"

namespace qm::json::records {

namespace {

std::string folded(std::string_view name) {
    std::string f(name);
    for (char& c : f) {
        // Only A to Z are folded, whatever the locale; other bytes stay distinct.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return f;
}

std::string in_quotes(std::string_view s) {
    std::string q(1, '\'');
    q.append(s);
    q.push_back('\'');
    return q;
}

}  // namespace

std::string column_clash(const EventRule& rule) {
    if (rule.short_name.find('\0') != std::string::npos) return "has a NUL byte in its short name";
    // Each column's name, folded, and what takes it.
    std::unordered_map<std::string, std::string> owners = {{"trace", ""}, {"seq", ""}};
    // try_emplace leaves an existing owner in place, so the message can name both claimants. An
    // empty owner marks a column the table itself holds.
    const auto take = [&](const std::string& column, const std::string& what) -> std::string {
        const auto [it, fresh] = owners.try_emplace(folded(column), what);
        if (fresh) return "";
        if (it->second.empty()) {
            return "has " + what + ", but every event table keeps the column " + in_quotes(column) +
                   " for itself";
        }
        return "has " + it->second + " and " + what + ", which make one column " + in_quotes(column);
    };
    for (const FieldType& f : rule.fields) {
        if (f.path.find('\0') != std::string::npos) return "has a NUL byte in a field's name";
        const std::string column = column_of(f.path);
        std::string clash = take(column, "the field " + in_quotes(f.path));
        // A bytes field "a" takes "a" and "a_bytes", so a further field "a.bytes" clashes with it.
        // The extra column is tried only if the first was free, which keeps the earliest clash.
        if (clash.empty() && f.type == "bytes")
            clash = take(column + "_bytes", "the bytes of " + in_quotes(f.path));
        if (clash.empty() && f.type == "f32")
            clash = take(column + "_nan", "the NaN marker of " + in_quotes(f.path));
        if (!clash.empty()) return clash;
    }
    return "";
}

}  // namespace qm::json::records
