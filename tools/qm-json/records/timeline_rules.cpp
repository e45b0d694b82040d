/*
 * Reads JSON descriptions of providers' events and merges them into one TimelineRules, in which
 * find looks events up by name. load reads a file up to a size limit and hands its text to parse,
 * which checks the format, interns the description's names into lists shared by all descriptions,
 * then builds one rule per event. Rules refer to those names by index, so the lists only grow.
 * Both return false with a text in error; names and events are added while reading, so a failed
 * parse may already have added some.
 */
#include "qm-json/records/timeline_rules.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "qm-json/records/field_columns.h"

namespace qm::json::records {

namespace {

constexpr int kFormat = 1;

bool is_field_type(std::string_view type) {
    constexpr std::string_view kTypes[] = {"u8", "u16", "u32", "u64", "i16", "i32", "i64", "f32", "bytes"};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Gives the index of name, appending it when it is new. Names are neither moved nor dropped, so
// indexes given out earlier stay good.
size_t intern(std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end()) return static_cast<size_t>(it - names.begin());
    names.push_back(name);
    return names.size() - 1;
}

// A null gives no condition. The text thrown here ends a sentence that parse begins, as in: event
// x names the condition '<'.
std::optional<FieldCondition> condition_of(const nlohmann::json& when) {
    if (when.is_null()) return std::nullopt;
    const std::string op = when.at("op").get<std::string>();
    if (op != "=" && op != "!=") throw std::invalid_argument("the condition '" + op + "'");
    return FieldCondition{when.at("field").get<std::string>(), op == "=", when.at("value").get<int64_t>()};
}

// One of a description's lists of the report's names (states, marker kinds,
// rates), interned into the rules' list of every description's names.
struct LocalNames {
    std::vector<std::string> local;
    std::vector<size_t> global;

    // With playing and stalled already in all, a description that declares only stalled gets local
    // {stalled} and global {1}: a name's place in local leads to its index in all.
    LocalNames(const nlohmann::json& doc, const char* key, std::vector<std::string>& all)
        : local(doc.value(key, std::vector<std::string>{})) {
        for (const std::string& n : local) global.push_back(intern(all, n));
    }
    // Only local is searched, so a name that just another description declared is still unknown
    // here.
    size_t index(const nlohmann::json& name, const char* what) const {
        const std::string n = name.get<std::string>();
        const auto it = std::find(local.begin(), local.end(), n);
        if (it == local.end())
            throw std::invalid_argument(std::string("the unknown ") + what + " '" + n + "'");
        return global[static_cast<size_t>(it - local.begin())];
    }
};

// What the html report makes of an event; throws std::invalid_argument for
// a name the description never declared.
void add_report_parts(const nlohmann::json& e, const LocalNames& states, const LocalNames& markers,
                      const LocalNames& rates, EventRule& rule) {
    using nlohmann::json;
    for (const json& r : e.value("states", json::array())) {
        rule.states.push_back({states.index(r.at("state"), "state"), condition_of(r.value("when", json()))});
    }
    for (const json& r : e.value("markers", json::array())) {
        rule.markers.push_back(
            {markers.index(r.at("kind"), "marker kind"), condition_of(r.value("when", json()))});
    }
    for (const json& r : e.value("rates", json::array())) {
        const json field = r.value("field", json());
        rule.rates.push_back(
            {rates.index(r.at("name"), "rate"), field.is_null() ? std::string() : field.get<std::string>()});
    }
    rule.facts = e.value("facts", std::vector<std::string>{});
}

}  // namespace

// Null means that the event has no rule, which Timeline takes as an occurrence without a stage.
const EventRule* TimelineRules::find(std::string_view name) const {
    const auto it = events.find(std::string(name));
    return it == events.end() ? nullptr : &it->second;
}

bool TimelineRules::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    // Read in pieces up to the limit: a name such as /dev/zero never ends.
    std::string text;
    char piece[64 * 1024];
    // The last, short piece makes read fail but still has a count, hence the test of gcount and
    // not of the stream. A file of 100 KiB gives 65536, then 36864, then 0 bytes.
    while (in.read(piece, sizeof piece), in.gcount() > 0) {
        if (text.size() + static_cast<size_t>(in.gcount()) > kMaxDescriptionBytes) {
            *error = path + ": larger than the " + std::to_string(kMaxDescriptionBytes >> 20) +
                     " MiB a description may hold";
            return false;
        }
        text.append(piece, static_cast<size_t>(in.gcount()));
    }
    // The loop ends the same way at the end of the file and on a read error; only the error sets
    // bad.
    if (in.bad()) {
        *error = path + ": cannot be read";
        return false;
    }
    return parse(text, path, error);
}

bool TimelineRules::parse(std::string_view text, const std::string& source, std::string* error) {
    using nlohmann::json;
    // Missing keys and values of the wrong type are not tested one by one: at and get throw a json
    // exception, which the handler at the end turns into the error text.
    try {
        const json doc = json::parse(text);
        // 1.9 is no format 1.
        const json& format = doc.at("format");
        if (!format.is_number_integer() || format.get<int64_t>() != kFormat) {
            *error = source + ": unknown timeline format " + doc.at("format").dump();
            return false;
        }
        const std::string provider = doc.at("provider").get<std::string>();
        const std::string session_field = doc.value("session_field", std::string("session_id"));
        // Stages are named per provider: two providers may both have "decoder".
        std::vector<size_t> stage_index;
        // stage_index leads from a place in this description's list to the shared list: with
        // capture and decoder known already, the stages decoder and render give 1 and 2.
        for (const json& s : doc.at("stages")) stage_index.push_back(intern(stages, s.get<std::string>()));
        std::vector<size_t> journey_index;
        for (const json& j : doc.value("journeys", json::array())) {
            journey_index.push_back(intern(journeys, j.at("name").get<std::string>()));
            // journey_keys runs parallel to journeys, so it grows along with it. A journey
            // declared again takes the newer key.
            journey_keys.resize(journeys.size());
            journey_keys[journey_index.back()] = j.value("key", std::vector<std::string>{});
        }
        device_field = doc.value("device_field", device_field);
        const std::vector<std::string> local_stages = doc.at("stages").get<std::vector<std::string>>();
        const std::vector<std::string> local_journeys = [&] {
            std::vector<std::string> names;
            for (const json& j : doc.value("journeys", json::array())) names.push_back(j.at("name"));
            return names;
        }();

        // The report's names, shared with other providers' like stages.
        const LocalNames local_states(doc, "states", states);
        const LocalNames local_markers(doc, "markers", marker_kinds);
        const LocalNames local_rates(doc, "rates", rates);

        // items() walks the events by name, not in document order, so new slice names are numbered
        // in that order too.
        for (const auto& [name, e] : doc.at("events").items()) {
            EventRule rule;
            rule.provider = provider;
            rule.short_name = e.at("short_name").get<std::string>();
            rule.session_field = session_field;
            const std::string stage = e.at("stage").get<std::string>();
            const auto s = std::find(local_stages.begin(), local_stages.end(), stage);
            if (s == local_stages.end()) {
                *error = source + ": event " + name + " names the unknown stage '" + stage + "'";
                return false;
            }
            rule.stage = stage_index[static_cast<size_t>(s - local_stages.begin())];
            for (const json& f : e.value("fields", json::array())) {
                rule.fields.push_back({f.at(0).get<std::string>(), f.at(1).get<std::string>()});
                if (!is_field_type(rule.fields.back().type)) {
                    *error = source + ": event " + name + " gives the field '" + rule.fields.back().path +
                             "' the unknown type '" + rule.fields.back().type + "'";
                    return false;
                }
            }
            if (const auto it = e.find("slice"); it != e.end() && !it->is_null()) {
                const std::string role = it->at("role").get<std::string>();
                if (role != "begin" && role != "end") {
                    *error = source + ": event " + name + " has the slice role '" + role + "'";
                    return false;
                }
                // Slice names are not declared beforehand: a begin and an end event belong
                // together by giving the same name, which interns to the same index.
                rule.slice =
                    SliceRole{intern(slice_names, it->at("name").get<std::string>()), role == "begin"};
            }
            rule.counters = e.value("counters", std::vector<std::string>{});
            if (const auto it = e.find("journey"); it != e.end() && !it->is_null()) {
                const std::string journey = it->at("name").get<std::string>();
                const auto j = std::find(local_journeys.begin(), local_journeys.end(), journey);
                if (j == local_journeys.end()) {
                    *error =
                        source + ": event " + name + " is a step of the unknown journey '" + journey + "'";
                    return false;
                }
                // The key paths are the event's own. Timeline::step adds their values in this
                // order, so the steps of one journey have to list matching values in the same
                // order.
                rule.journey =
                    JourneyStep{journey_index[static_cast<size_t>(j - local_journeys.begin())],
                                it->at("key").get<std::vector<std::string>>(), it->value("end", false)};
            }
            try {
                add_report_parts(e, local_states, local_markers, local_rates, rule);
            } catch (const std::invalid_argument& why) {
                *error = source + ": event " + name + " names " + why.what();
                return false;
            }
            // column_clash is given the whole rule, so it comes after every part has been filled
            // in.
            if (const std::string clash = column_clash(rule); !clash.empty()) {
                *error = source + ": event " + name + " " + clash;
                return false;
            }
            // An event that an earlier description gave already takes this rule instead.
            events.insert_or_assign(name, std::move(rule));
        }
        // This comes after the events because they fill slice_names; a slice named by an earlier
        // description counts as known too.
        for (const json& d : doc.value("durations", json::array())) {
            const std::string slice = d.get<std::string>();
            if (std::find(slice_names.begin(), slice_names.end(), slice) == slice_names.end()) {
                *error = source + ": durations name the unknown slice '" + slice + "'";
                return false;
            }
            const size_t index = intern(slice_names, slice);
            if (std::find(durations.begin(), durations.end(), index) == durations.end()) {
                durations.push_back(index);
            }
        }
    } catch (const nlohmann::json::exception& e) {
        *error = source + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace qm::json::records
