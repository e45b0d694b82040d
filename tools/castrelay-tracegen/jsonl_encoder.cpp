/*
 * Encoding takes three passes over the text: every line that is not blank is parsed and kept with
 * its number, then the ids of occurrences without a name are reserved in the builder, and only
 * then are the objects written, in input order. An object is written either from its raw hex
 * payload or from its data, encoded by the catalogue's event of that name. The helpers report
 * failures by throwing, and encode_jsonl turns each into a message with the line's number.
 */
#include "castrelay-tracegen/jsonl_encoder.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "castrelay-tracegen/json_fields.h"
#include "trace_file/trace_format.h"

namespace castrelay::tracegen {

namespace {

// The number counts from 1 and includes blank lines, so a message from the later passes points at
// the right line of the input.
struct Line {
    size_t number;
    nlohmann::json object;
};

// Gives -1 for any other character, which from_hex recognises by its sign.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, the high half first: "4f" gives 4 and 15, and 4 << 4 | 15 is 79. An
// empty string gives an empty payload.
std::vector<uint8_t> from_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw JsonFieldError("field 'raw' has an odd number of digits");
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hex_digit(hex[2 * i]);
        const int lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) throw JsonFieldError("field 'raw' is not hexadecimal");
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return bytes;
}

// JSON parsers read "-0" as the integer 0, but "%g" writes a float's negative
// zero so; spelling it "-0.0" keeps the sign through the parse. Strings are
// skipped, so names are never touched.
std::string keep_negative_zero(std::string_view line) {
    std::string out;
    // Each rewritten zero adds two bytes, so the slack has room for four of them.
    out.reserve(line.size() + 8);
    bool in_string = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        out.push_back(c);
        if (in_string) {
            // An escaped character is copied together with its backslash, so that an escaped quote
            // does not end the string and expose the rest of a name to the rewriting.
            if (c == '\\' && i + 1 < line.size()) {
                out.push_back(line[++i]);
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '0' &&
                   (i + 2 == line.size() ||
                    std::string_view(",]} \t\r").find(line[i + 2]) != std::string_view::npos)) {
            // The minus is already in out, so "0.0" is added and the input's digit skipped:
            // "[-0,-0.5]" becomes "[-0.0,-0.5]", the second number staying as it is because a '.'
            // follows its zero.
            out.append("0.0");
            ++i;
        }
    }
    return out;
}

// Writes one object as one occurrence. The caller owns payload and passes the same buffer for each
// line, so it is emptied before use.
void encode_line(const nlohmann::json& j, TraceBuilder& builder, std::vector<uint8_t>& payload) {
    if (!j.is_object()) throw JsonFieldError("expected an object");
    const nlohmann::json& name = json_member(j, "name");
    const auto timestamp = json_int<uint64_t>(j, "timestamp");
    payload.clear();
    // A raw payload wins over data, which is then not looked at. Only beside a raw payload may the
    // name be null.
    const auto raw = j.find("raw");
    if (raw != j.end()) {
        if (!raw->is_string()) throw JsonFieldError("field 'raw' is not a string");
        payload = from_hex(raw->get<std::string>());
        if (name.is_null()) {
            const auto id = json_int<uint32_t>(j, "id");
            // Readers refuse higher ids unless told otherwise; such a trace would not read back.
            if (id > qm::trace::kDefaultMaxId) {
                throw JsonFieldError("field 'id' is over " + std::to_string(qm::trace::kDefaultMaxId) +
                                     ", the highest id readers take by default");
            }
            builder.write_unannounced(id, timestamp, payload);
        } else if (name.is_string()) {
            const auto& text = name.get_ref<const std::string&>();
            // A trace's names end at their NUL: the reader refuses one inside.
            if (text.find('\0') != std::string::npos) throw JsonFieldError("field 'name' holds a NUL byte");
            // The catalogue is not asked here, so events it does not know can still be written
            // from their bytes.
            builder.write_named(text, timestamp, payload);
        } else {
            throw JsonFieldError("field 'name' is neither a string nor null");
        }
        return;
    }
    if (!name.is_string()) throw JsonFieldError("field 'name' is not a string");
    const auto& full_name = name.get_ref<const std::string&>();
    Event event;
    if (!find_event(full_name, &event)) {
        throw JsonFieldError("event '" + full_name + "' is not in the catalogue and has no 'raw' payload");
    }
    PayloadWriter w(payload);
    // The name of the event is put in front, as the failing field lies inside data and its own
    // name would not say which event it belongs to.
    try {
        encode_from_json(event, json_member(j, "data"), w);
    } catch (const JsonFieldError& e) {
        throw JsonFieldError("data of '" + full_name + "': " + e.what());
    }
    builder.write_named(full_name, timestamp, payload);
}

}  // namespace

// When the third pass fails, the lines before the failing one have already gone to the builder, so
// the caller has to drop the output.
bool encode_jsonl(std::string_view text, TraceBuilder& builder, std::string* error) {
    std::vector<Line> lines;
    size_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline ends with the text; start then becomes size + 1, which
        // ends the loop.
        if (end == std::string_view::npos) end = text.size();
        ++number;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        try {
            lines.push_back({number, nlohmann::json::parse(keep_negative_zero(line))});
        } catch (const nlohmann::json::exception& e) {
            *error = "line " + std::to_string(number) + ": " + e.what();
            return false;
        }
    }
    // Ids that were never announced must stay so: no name may take them.
    // They are read as the occurrence itself reads them ("0.0" and "-0" are
    // id 0); one that does not read fails its own line below.
    for (const Line& l : lines) {
        // A line that is not an object is passed over here and reported by encode_line.
        if (!l.object.is_object()) continue;
        const auto name = l.object.find("name");
        if (name == l.object.end() || !name->is_null() || !l.object.contains("id")) continue;
        try {
            builder.reserve_id(json_int<uint32_t>(l.object, "id"));
        } catch (const JsonFieldError&) {
        }
    }
    std::vector<uint8_t> payload;
    for (const Line& l : lines) {
        // Catches more than JsonFieldError, so that exceptions from the JSON library or the
        // builder also get their line number.
        try {
            encode_line(l.object, builder, payload);
        } catch (const std::exception& e) {
            *error = "line " + std::to_string(l.number) + ": " + e.what();
            return false;
        }
    }
    return true;
}

}  // namespace castrelay::tracegen
