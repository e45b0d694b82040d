/*
 * Collects a conversion's occurrences as typed columns, either one row for each event of the trace
 * or the rows of a single event's table. add_name gives a name its slot, and decoded and undecoded
 * index by that slot, so a name has to be added before its occurrences. In table mode a record is
 * flattened, and table_row passes its values to column_for, which finds or creates the column, and
 * to put, which appends. Missing values are appended as nulls to keep the columns as long as the
 * row count. name_tables comes last, since it reads the decode counts.
 */
#include "column_sink.h"

#include <algorithm>
#include <cmath>

#include "qm-json/formats/field_units.h"
#include "qm-json/formats/sqlite/schema.h"
#include "qm-json/output/json_text.h"

namespace qm::native {

namespace {

using json::records::FlatValue;

// Picks the storage for a field type. column_for takes nullopt as a field with no visible column,
// and blob is not returned because only companions have that kind.
std::optional<TableColumn::Kind> kind_of(std::string_view type) {
    static constexpr std::string_view kIntegers[] = {"u8", "u16", "u32", "u64", "i8", "i16", "i32", "i64"};
    if (std::find(std::begin(kIntegers), std::end(kIntegers), type) != std::end(kIntegers))
        return TableColumn::Kind::integer;
    if (json::formats::sqlite::is_float_type(type)) return TableColumn::Kind::real;
    if (type == "bytes" || type == "text") return TableColumn::Kind::text;
    return std::nullopt;
}

}  // namespace

// Appends one null in the form the kind uses. An integer column has no spare value for it, so it
// stores 0 and sets the flag in nulls; the two vectors must grow together.
void TableColumn::null() {
    switch (kind) {
        case Kind::integer:
            integers.push_back(0);
            nulls.push_back(1);
            break;
        case Kind::real:
            reals.push_back(std::nan(""));
            break;
        case Kind::text:
        case Kind::blob:
            objects.emplace_back();
            break;
    }
}

// Only the vector that belongs to the kind is filled, so its length is the row count.
size_t TableColumn::rows() const {
    switch (kind) {
        case Kind::integer:
            return integers.size();
        case Kind::real:
            return reals.size();
        default:
            return objects.size();
    }
}

// Takes names in sorted event order, so the outcome does not hang on the order in which the rules'
// container is walked. Callers that want equal results must reserve the same names beforehand.
std::unordered_map<std::string, std::string> described_tables(const json::records::TimelineRules& rules,
                                                              json::formats::sqlite::UniqueNames& names) {
    std::vector<const std::string*> events;
    // These point at the keys inside rules.events, which must not change while the vector is in
    // use.
    for (const auto& [name, rule] : rules.events) events.push_back(&name);
    std::sort(events.begin(), events.end(), [](const auto* a, const auto* b) { return *a < *b; });
    std::unordered_map<std::string, std::string> tables;
    for (const std::string* event : events)
        tables.emplace(*event, names.take(json::formats::sqlite::table_stem(rules.find(*event)->short_name)));
    return tables;
}

ColumnSink::ColumnSink(const json::records::TimelineRules* rules, ReadRequest request)
    : rules_(rules), request_(std::move(request)) {
    // An events read needs no layout. A table read needs a non-null request rule, which is
    // dereferenced from here on.
    if (request_.events) return;
    layout_.rule = request_.rule;
    // Creating the described columns up front fixes their order and keeps a column even when no
    // record has the field. No row exists yet, so nothing is filled in.
    for (const json::records::FieldType& f : request_.rule->fields) {
        FlatValue v;
        v.path = f.path;
        v.type = f.type;
        column_for(v);
    }
}

size_t ColumnSink::add_name(const json::records::EventName& name) {
    NameRow row;
    // The raw bytes are kept beside the UTF-8 form because lookups by event name compare the name
    // as announced.
    row.text = std::string(name.text);
    row.rule = name.rule;
    row.name = json::output::utf8_text(name.text);
    row.short_name = json::output::utf8_text(name.rule != nullptr ? std::string_view(name.rule->short_name)
                                                                  : json::records::short_name_of(name.text));
    if (name.rule != nullptr && rules_ != nullptr) row.stage = rules_->stages[name.rule->stage];
    names_.push_back(std::move(row));
    // The slot is the index in names_, which is only appended to, so slots stay valid for the
    // whole conversion.
    return names_.size() - 1;
}

void ColumnSink::decoded(const json::engine::Occurrence& occ, const json::records::RecordJson& record) {
    NameRow& name = names_[occ.name->slot];
    // Counted in both modes, before any return, because name_tables gives a table to an
    // undescribed name only if it decoded.
    ++name.decoded;
    if (request_.events) {
        seq.push_back(static_cast<int64_t>(occ.seq));
        timestamp.push_back(static_cast<int64_t>(occ.timestamp));
        // Event numbers start at 1, so slot 0 becomes 1.
        event.push_back(static_cast<int32_t>(occ.name->slot + 1));
        const json::records::RecordView& view = reader_.read(record, true, false);
        // A described event names its own session field; others are searched for session_id.
        // Without a value the row holds 0 and session_null tells it from a real 0.
        const std::optional<uint64_t> s = view.find_unsigned(
            name.rule != nullptr ? std::string_view(name.rule->session_field) : "session_id");
        session.push_back(s ? static_cast<int64_t>(*s) : 0);
        session_null.push_back(s ? 0 : 1);
        return;
    }
    // A table holds one event's rows, so other names are counted above and then dropped.
    if (name.text != request_.event) return;
    const json::records::RecordView& view = reader_.read(record, true, false);
    table_row(occ.seq, occ.timestamp, flattener_.flatten(view, request_.rule->fields));
}

void ColumnSink::undecoded(const json::engine::Occurrence& occ, std::string_view reason) {
    if (!request_.events) return;
    // seq.size() is the index the row is about to get, so this must come before the push to seq.
    undecoded_rows.push_back({seq.size(),
                              std::string(reinterpret_cast<const char*>(occ.raw.data()), occ.raw.size()),
                              std::string(reason)});
    seq.push_back(static_cast<int64_t>(occ.seq));
    timestamp.push_back(static_cast<int64_t>(occ.timestamp));
    event.push_back(occ.name != nullptr ? static_cast<int32_t>(occ.name->slot + 1) : -1);
    session.push_back(0);
    session_null.push_back(1);
}

// A field's column, made as the database's table makes it (a byte string
// found without a rule's type gets its bytes column too).
size_t ColumnSink::column_for(const FlatValue& v) {
    if (const auto it = by_path_.find(v.path); it != by_path_.end()) return it->second;
    // Rows already complete. table_row appends to table_seq last, so the row in progress is not
    // counted.
    const size_t rows = table_seq.size();
    layout_.add(v.path, v.type == "json" && v.kind == FlatValue::Kind::bytes ? "bytes" : v.type);
    const json::formats::sqlite::FieldColumn& c = layout_.columns.back();
    const size_t at = layout_.columns.size() - 1;
    by_path_.emplace(v.path, at);
    seen_.push_back(0);
    const std::optional<TableColumn::Kind> kind = kind_of(c.type);
    if (!kind) {
        // Text of a field no description types: the frame shows it only
        // with the data column, which the database gives.
        if (c.type != "json") unsupported("a field of type " + c.type);
        // The placeholder keeps main_of_ in step with the layout's columns, and table_row skips
        // the field by it.
        main_of_.push_back(SIZE_MAX);
        return at;
    }
    // Taken before add runs, so it is the index of the main column; a companion lands right behind
    // it, where put looks for it.
    main_of_.push_back(columns.size());
    const auto add = [&](const std::string& name, const std::string& type, TableColumn::Kind k) {
        TableColumn t;
        t.name = name;
        t.type = type;
        t.unit = json::formats::unit_of(name);
        t.kind = k;
        // A field first met in the fifth row gets four nulls here, and put then adds the fifth
        // entry.
        for (size_t r = 0; r < rows; ++r) t.null();
        columns.push_back(std::move(t));
    };
    add(c.name, c.type, *kind);
    if (c.companion == json::formats::sqlite::FieldColumn::Companion::bytes) {
        add(c.companion_name, "bytes", TableColumn::Kind::blob);
        columns.back().unit.clear();  // the columns table gives a byte string's bytes no unit
    }
    return at;
}

void ColumnSink::table_row(uint64_t row_seq, uint64_t row_timestamp, std::span<const FlatValue> row) {
    std::fill(seen_.begin(), seen_.end(), 0);
    for (const FlatValue& v : row) {
        // This may add a column and lengthen seen_, so the index is used only after the call.
        const size_t at = column_for(v);
        seen_[at] = 1;
        if (main_of_[at] != SIZE_MAX) put(main_of_[at], &v);
    }
    // Columns the record had no value for get a null, or they would end up one row short.
    for (size_t at = 0; at < seen_.size(); ++at) {
        if (!seen_[at] && main_of_[at] != SIZE_MAX) put(main_of_[at], nullptr);
    }
    // Must stay after the loops, as column_for reads this length as the number of finished rows.
    table_seq.push_back(static_cast<int64_t>(row_seq));
    table_timestamp.push_back(static_cast<int64_t>(row_timestamp));
}

// One value as the database keeps it and the frame reads it back.
void ColumnSink::put(size_t main, const FlatValue* v) {
    TableColumn& c = columns[main];
    // Blob columns are created only as companions directly behind their main column, so a blob at
    // the next index belongs to this one.
    TableColumn* bytes = main + 1 < columns.size() && columns[main + 1].kind == TableColumn::Kind::blob
                             ? &columns[main + 1]
                             : nullptr;
    const FlatValue::Kind kind = v != nullptr ? v->kind : FlatValue::Kind::null;
    // The companion gets its entry first, whatever happens to the main value, so both stay equally
    // long.
    if (bytes != nullptr) {
        if (kind == FlatValue::Kind::bytes) {
            bytes->objects.emplace_back(v->text);
        } else {
            bytes->objects.emplace_back();
        }
    }
    switch (c.kind) {
        case TableColumn::Kind::integer:
            if (kind == FlatValue::Kind::unsigned_integer || kind == FlatValue::Kind::signed_integer) {
                // Unsigned values are kept as signed 64-bit: 18446744073709551615 becomes -1.
                c.integers.push_back(kind == FlatValue::Kind::unsigned_integer ? static_cast<int64_t>(v->u)
                                                                               : v->i);
                c.nulls.push_back(0);
                return;
            }
            // The reason is recorded and a null still follows, so the columns keep their length.
            if (kind != FlatValue::Kind::null) unsupported("a value that is no integer in " + c.name);
            break;
        case TableColumn::Kind::real:
            if (kind == FlatValue::Kind::real) {
                // A NaN is NULL with its marker, a negative zero reads back as 0.
                c.reals.push_back(std::isnan(v->d) ? std::nan("") : v->d == 0 ? 0.0 : v->d);
                return;
            }
            if (kind == FlatValue::Kind::unsigned_integer) {
                // Goes through the signed form first, so 9223372036854775808 becomes about
                // -9.22e18, not +9.22e18.
                c.reals.push_back(static_cast<double>(static_cast<int64_t>(v->u)));
                return;
            }
            if (kind == FlatValue::Kind::signed_integer) {
                c.reals.push_back(static_cast<double>(v->i));
                return;
            }
            if (kind != FlatValue::Kind::null) unsupported("a value that is no number in " + c.name);
            break;
        case TableColumn::Kind::text:
            // Bytes that are valid UTF-8 appear as text as well as in the companion. Other bytes
            // leave a null here without counting as unsupported.
            if (kind == FlatValue::Kind::text ||
                (kind == FlatValue::Kind::bytes && json::output::is_utf8_text(v->text))) {
                c.objects.emplace_back(v->text);
                return;
            }
            if (kind != FlatValue::Kind::null && kind != FlatValue::Kind::bytes)
                unsupported("a value that is no text in " + c.name);
            break;
        case TableColumn::Kind::blob:
            break;
    }
    c.null();
}

void ColumnSink::name_tables() {
    json::formats::sqlite::UniqueNames taken;
    // The schema's own names are reserved first, then the described events take theirs; convert
    // repeats these two steps to find a table by name, so the order has to match.
    for (const std::string_view own : json::formats::sqlite::schema::own_names()) taken.reserve(own);
    std::unordered_map<std::string, std::string> described;
    if (rules_ != nullptr) described = described_tables(*rules_, taken);
    for (NameRow& n : names_) {
        // A described event gets its table name even if nothing of it decoded.
        if (const auto it = described.find(n.text); it != described.end()) {
            n.table = it->second;
        } else if (n.rule == nullptr && n.decoded > 0) {
            n.table = taken.take(json::formats::sqlite::table_stem(json::records::short_name_of(n.text)));
        }
    }
}

}  // namespace qm::native
