/*
 * Writes each occurrence as one line of flat JSON: seven fixed columns, then the values of the
 * record. decoded renders and parses the record, flattens it by the event's rule and writes the
 * cells in order; undecoded puts the raw bytes and the reason after the same columns. Both begin
 * with open_line. scratch_ is shared: put_string, and put_key through it, overwrite whatever a
 * caller has left there.
 */
#include "flat_json_sink.h"

#include <charconv>
#include <cmath>

#include "json_text.h"

namespace qm::json {

namespace {

// Must list the keys open_line writes, since decoded uses it to keep record fields from clashing
// with them.
constexpr std::string_view kColumns[] = {"seq",        "timestamp", "time_s",    "name",
                                         "short_name", "stage",     "session_id"};
// Up to 2^53 a double holds every integer exactly; 9007199254740993 is the first it cannot.
constexpr uint64_t kExactInDouble = 1ull << 53;

bool is_column(std::string_view key) {
    for (std::string_view c : kColumns) {
        if (c == key) return true;
    }
    return false;
}

}  // namespace

FlatJsonSink::FlatJsonSink(TextBuffer& out, const TimelineRules* rules, bool exact_ints_as_strings)
    : out_(out), rules_(rules), exact_ints_as_strings_(exact_ints_as_strings) {}

void FlatJsonSink::put_key(std::string_view key) {
    out_.append(", ");
    put_string(key);
    out_.append(": ");
}

void FlatJsonSink::put_unsigned(uint64_t v) { put_integer(v, v); }

void FlatJsonSink::put_signed(int64_t v) {
    // Negating as unsigned also works for the smallest int64_t, whose magnitude 2^63 does not fit
    // the signed type.
    put_integer(v, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

template <typename T>
void FlatJsonSink::put_integer(T v, uint64_t magnitude) {
    // The limit itself stays a bare number. Testing the magnitude makes large negative values
    // quoted as well.
    const bool quoted = exact_ints_as_strings_ && magnitude > kExactInDouble;
    char buf[24];
    const size_t n = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
    if (quoted) out_.put('"');
    out_.append(buf, n);
    if (quoted) out_.put('"');
}

void FlatJsonSink::put_real(double v) {
    if (std::isnan(v)) {
        out_.append("\"NaN\"");
    } else if (std::isinf(v)) {
        out_.append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else {
        char buf[32];
        // Without a precision to_chars gives the shortest text that reads back as the same double,
        // at most 24 characters.
        out_.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
    }
}

void FlatJsonSink::put_string(std::string_view s) {
    scratch_.clear();
    append_json_string(scratch_, s);
    out_.append(scratch_);
}

void FlatJsonSink::open_line(const Occurrence& occ, const EventRule* rule, std::optional<uint64_t> session) {
    out_.append("{\"seq\": ");
    put_unsigned(occ.seq);
    out_.append(", \"timestamp\": ");
    put_unsigned(occ.timestamp);
    out_.append(", \"time_s\": ");
    const uint64_t start = start_.value_or(occ.timestamp);
    // The unsigned difference would wrap for an occurrence before the start, so it is taken the
    // other way round and negated: start 5000000000 and timestamp 3500000000 give -1.5.
    put_real(occ.timestamp >= start ? static_cast<double>(occ.timestamp - start) / 1e9
                                    : -static_cast<double>(start - occ.timestamp) / 1e9);
    out_.append(", \"name\": ");
    out_.append(occ.name != nullptr ? std::string_view(occ.name->json) : std::string_view("null"));
    out_.append(", \"short_name\": ");
    if (rule != nullptr) {
        put_string(rule->short_name);
    } else if (occ.name != nullptr) {
        put_string(occ.name->short_name);
    } else {
        out_.append("null");
    }
    out_.append(", \"stage\": ");
    if (rule != nullptr) {
        put_string(rules_->stages[rule->stage]);
    } else {
        out_.append("null");
    }
    out_.append(", \"session_id\": ");
    if (session) {
        put_unsigned(*session);
    } else {
        out_.append("null");
    }
}

void FlatJsonSink::decoded(const Occurrence& occ, const RecordJson& record) {
    record_.render(record);
    const RecordView& view = record_.parse();
    // With rules set, occ.name must not be null here; undecoded, which also takes unannounced ids,
    // tests it.
    const EventRule* rule = rules_ != nullptr ? occ.name->rule : nullptr;
    row_ = flatten_record(view, rule != nullptr ? rule->fields : kNoFields, flat_);
    // The rule says which field holds the session; without one, "session_id" is tried. An empty
    // result is written as null.
    open_line(occ, rule,
              view.find_unsigned(rule != nullptr ? std::string_view(rule->session_field) : "session_id"));
    for (const FlatValue& v : row_) {
        // A record field called "name" is written as "data_name", so that no fixed key appears
        // twice.
        const std::string key = is_column(v.column) ? "data_" + v.column : v.column;
        put_key(key);
        switch (v.kind) {
            case FlatValue::Kind::null:
                out_.append("null");
                break;
            case FlatValue::Kind::unsigned_integer:
                put_unsigned(v.u);
                break;
            case FlatValue::Kind::signed_integer:
                put_signed(v.i);
                break;
            case FlatValue::Kind::real:
                put_real(v.d);
                break;
            case FlatValue::Kind::text:
                put_string(v.text);
                break;
            case FlatValue::Kind::bytes:
                // Bytes in a column "blob" give two keys: "blob" with the text, or null if it is
                // not UTF-8, and "blob_hex", which keeps the content either way.
                if (is_utf8_text(v.text)) {
                    put_string(v.text);
                } else {
                    out_.append("null");
                }
                put_key(key + "_hex");
                // Filled only after put_key, which would clear it.
                scratch_.assign(1, '"');
                append_hex(scratch_,
                           std::span(reinterpret_cast<const uint8_t*>(v.text.data()), v.text.size()));
                scratch_ += '"';
                out_.append(scratch_);
                break;
        }
    }
    out_.append("}\n");
}

void FlatJsonSink::undecoded(const Occurrence& occ, std::string_view reason) {
    const EventRule* rule = occ.name != nullptr && rules_ != nullptr ? occ.name->rule : nullptr;
    // The session is read from a parsed record, and here there is none.
    open_line(occ, rule, std::nullopt);
    if (occ.name == nullptr) {
        put_key("id");
        put_unsigned(occ.id);
    }
    scratch_ = ", \"raw\": \"";
    append_hex(scratch_, occ.raw);
    scratch_ += "\", \"error\": ";
    append_json_string(scratch_, reason);
    scratch_ += "}\n";
    out_.append(scratch_);
}

}  // namespace qm::json
