/*
 * Writes each occurrence as one flat JSON object on its own line. Every line starts in open_line,
 * which writes the fixed columns; decoded then adds the record's flattened fields, while undecoded
 * adds the raw payload in hex and the reason. Text that repeats from line to line is built once:
 * add_name prepares a name's members, and keys_ holds the escaped keys of each record shape. A
 * name must therefore have been added before an occurrence refers to its slot.
 */
#include "qm-json/formats/jsonl/flat_json_sink.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "qm-json/output/json_text.h"
#include "qm-json/output/number_format.h"
#include "qm-json/output/seconds_text.h"

namespace qm::json::formats::jsonl {

namespace {

constexpr std::string_view kColumns[] = {"seq",        "timestamp", "time_s",    "name",
                                         "short_name", "stage",     "session_id"};
// Up to 2^53 a double holds every integer exactly; 2^53 + 1 is the first it cannot.
constexpr uint64_t kExactInDouble = 1ull << 53;

bool is_column(std::string_view key) {
    for (std::string_view c : kColumns) {
        if (c == key) return true;
    }
    return false;
}

}  // namespace

FlatJsonSink::FlatJsonSink(output::TextBuffer& out, const records::TimelineRules* rules,
                           bool exact_ints_as_strings)
    : out_(out), rules_(rules), exact_ints_as_strings_(exact_ints_as_strings) {}

void FlatJsonSink::put_key(std::string_view key) {
    out_.append(", ");
    put_string(key);
    out_.append(": ");
}

void FlatJsonSink::put_unsigned(uint64_t v) { put_integer(v, v); }

// The magnitude is negated as unsigned because -INT64_MIN would overflow int64_t: -5 gives 5, and
// INT64_MIN gives 2^63.
void FlatJsonSink::put_signed(int64_t v) {
    put_integer(v, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

template <typename T>
void FlatJsonSink::put_integer(T v, uint64_t magnitude) {
    // The limit itself stays a number: 9007199254740992 is written bare, 9007199254740993 in
    // quotes, and likewise for their negatives.
    const bool quoted = exact_ints_as_strings_ && magnitude > kExactInDouble;
    // The two extra bytes are for the quotes. Only what was really written, e - p, is committed.
    char* p = out_.reserve(output::kMaxNumberText + 2);
    char* e = p;
    if (quoted) *e++ = '"';
    if constexpr (std::is_signed_v<T>) {
        e = output::format_signed(e, v);
    } else {
        e = output::format_unsigned(e, v);
    }
    if (quoted) *e++ = '"';
    out_.commit(static_cast<size_t>(e - p));
}

void FlatJsonSink::put_real(double v) {
    // JSON has no literal for NaN or the infinities, so they go out as strings whatever
    // exact_ints_as_strings_ says.
    if (std::isnan(v)) {
        out_.append("\"NaN\"");
    } else if (std::isinf(v)) {
        out_.append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else {
        char* p = out_.reserve(output::kMaxSecondsText);
        out_.commit(static_cast<size_t>(output::format_shortest(p, v) - p));
    }
}

// Goes through scratch_, so s must not be a view into scratch_ and anything held there is lost.
void FlatJsonSink::put_string(std::string_view s) {
    scratch_.clear();
    output::append_json_string(scratch_, s);
    out_.append(scratch_);
}

size_t FlatJsonSink::add_name(const records::EventName& name) {
    // What every line of the name holds, written once.
    const records::EventRule* rule = rules_ != nullptr ? name.rule : nullptr;
    // The index of this entry is what open_line looks up as the name's slot, so entries are only
    // appended, never removed or reordered.
    std::string& m = name_members_.emplace_back(", \"name\": ");
    // name.json goes in as it is, being JSON text already; the short name and stage still need
    // quoting and escaping.
    m += name.json;
    m += ", \"short_name\": ";
    output::append_json_string(m, rule != nullptr ? std::string_view(rule->short_name) : name.short_name);
    m += ", \"stage\": ";
    if (rule != nullptr) {
        output::append_json_string(m, rules_->stages[rule->stage]);
    } else {
        m += "null";
    }
    return name_members_.size() - 1;
}

void FlatJsonSink::open_line(const engine::Occurrence& occ, const records::EventRule* rule,
                             std::optional<uint64_t> session) {
    out_.append("{\"seq\": ");
    put_unsigned(occ.seq);
    out_.append(", \"timestamp\": ");
    put_unsigned(occ.timestamp);
    out_.append(", \"time_s\": ");
    const uint64_t start = start_.value_or(occ.timestamp);
    char* p = out_.reserve(output::kMaxSecondsText);
    // Timestamps are unsigned, so the smaller is taken from the larger and the sign passed apart:
    // start 100 and timestamp 70 give 30 with before set. Without a trace start the occurrence is
    // its own start and the time is zero.
    const bool before = occ.timestamp < start;
    out_.commit(static_cast<size_t>(
        output::format_seconds(p, before ? start - occ.timestamp : occ.timestamp - start, before) - p));
    if (occ.name != nullptr) {
        out_.append(name_members_[occ.name->slot]);
    } else {
        out_.append(", \"name\": null, \"short_name\": null, \"stage\": ");
        if (rule != nullptr) {
            put_string(rules_->stages[rule->stage]);
        } else {
            out_.append("null");
        }
    }
    out_.append(", \"session_id\": ");
    if (session) {
        put_unsigned(*session);
    } else {
        out_.append("null");
    }
}

// Column "name" gives the keys "data_name" and "data_name_hex", while "size" stays "size" and
// "size_hex". The separators are part of the stored text, so a caller appends the key and then the
// value.
void FlatJsonSink::make_keys(std::string_view column, Keys& k) {
    const std::string name = is_column(column) ? "data_" + std::string(column) : std::string(column);
    k.column = column;
    k.key = ", ";
    output::append_json_string(k.key, name);
    k.key += ": ";
    k.hex_key = ", ";
    output::append_json_string(k.hex_key, name + "_hex");
    k.hex_key += ": ";
}

const FlatJsonSink::Keys& FlatJsonSink::keys_for(std::vector<Keys>* shape_keys, const records::FlatValue& v) {
    if (shape_keys == nullptr) {
        // parsed_keys_ is rebuilt for each field, so the returned reference holds only until the
        // next call.
        make_keys(v.column, parsed_keys_);
        return parsed_keys_;
    }
    // The column's own string, which the shape keeps: the same text.
    Keys& k = (*shape_keys)[v.field];
    // Compares address and length, not characters, which is enough to know the same string again
    // and spares escaping the key on every record. A new entry has an empty column and is filled
    // on first use.
    if (k.column.data() != v.column.data() || k.column.size() != v.column.size()) make_keys(v.column, k);
    return k;
}

// Reads and flattens the record, finds its session, then writes the line. The session comes first
// because its column stands before the record's fields. With rules set, occ.name must not be null.
void FlatJsonSink::decoded(const engine::Occurrence& occ, const records::RecordJson& record) {
    const records::RecordView& view = record_.read(record, /*fields=*/true, /*text=*/false);
    const records::EventRule* rule = rules_ != nullptr ? occ.name->rule : nullptr;
    row_ = flat_.flatten(view, rule != nullptr ? rule->fields : records::kNoFields);
    const std::string_view session_field =
        rule != nullptr ? std::string_view(rule->session_field) : std::string_view("session_id");
    std::vector<Keys>* shape_keys = nullptr;
    std::optional<uint64_t> session;
    if (view.shape() != nullptr) {
        ShapeKeys& k = keys_[view.shape()];
        // The map goes by the shape's address, the serial tells whether it is still the same
        // shape. On a mismatch the keys and the session places are dropped together, since both
        // belong to the old shape.
        if (k.shape != view.shape()->serial) {
            k = ShapeKeys{};
            k.shape = view.shape()->serial;
            // One entry per field of the record, as keys_for indexes them by the value's field
            // number.
            k.keys.resize(view.size());
        }
        shape_keys = &k.keys;
        // The field's name is the rule's own string, or the one literal.
        if (k.session_field != session_field.data()) {
            k.session_field = session_field.data();
            k.session = {};
            k.session_known = view.unsigned_places(session_field, k.session);
        }
        session = k.session_known ? view.unsigned_at(k.session) : view.find_unsigned(session_field);
    } else {
        session = view.find_unsigned(session_field);
    }
    open_line(occ, rule, session);
    for (const records::FlatValue& v : row_) {
        const Keys& keys = keys_for(shape_keys, v);
        out_.append(keys.key);
        switch (v.kind) {
            case records::FlatValue::Kind::null:
                out_.append("null");
                break;
            case records::FlatValue::Kind::unsigned_integer:
                put_unsigned(v.u);
                break;
            case records::FlatValue::Kind::signed_integer:
                put_signed(v.i);
                break;
            case records::FlatValue::Kind::real:
                put_real(v.d);
                break;
            case records::FlatValue::Kind::text:
                put_string(v.text);
                break;
            case records::FlatValue::Kind::bytes:
                // The plain key is already written, so it needs a value even when the bytes are
                // not text. The bytes 0xff 0x00 give null there and "ff00" under the hex key.
                if (output::is_utf8_text(v.text)) {
                    put_string(v.text);
                } else {
                    out_.append("null");
                }
                out_.append(keys.hex_key);
                scratch_.assign(1, '"');
                output::append_hex(scratch_,
                                   std::span(reinterpret_cast<const uint8_t*>(v.text.data()), v.text.size()));
                scratch_ += '"';
                out_.append(scratch_);
                break;
        }
    }
    out_.append("}\n");
}

void FlatJsonSink::undecoded(const engine::Occurrence& occ, std::string_view reason) {
    const records::EventRule* rule = occ.name != nullptr && rules_ != nullptr ? occ.name->rule : nullptr;
    open_line(occ, rule, std::nullopt);
    // Without a name the id is all that tells which event this was, so it is added before the
    // payload.
    if (occ.name == nullptr) {
        put_key("id");
        put_unsigned(occ.id);
    }
    out_.append(", \"raw\": \"");
    // Hex digits need no escaping, so the payload goes straight to the output between quotes
    // written by hand.
    output::write_hex(out_, occ.raw);
    scratch_ = "\", \"error\": ";
    output::append_json_string(scratch_, reason);
    scratch_ += "}\n";
    out_.append(scratch_);
}

}  // namespace qm::json::formats::jsonl
