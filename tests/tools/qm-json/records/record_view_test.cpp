// The fields read from the renderers' stream calls against the same records'
// JSON text parsed: every event of the catalogue, decoded by the plug-in from
// payloads that hold each kind's awkward values, must give the same fields,
// lookups and flat rows both ways, and the same text as the fast stream.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "castrelay_catalogue.h"
#include "catalogue_payload.h"
#include "qm-json/engine/converter.h"
#include "qm-json/engine/plugin_set.h"
#include "qm-json/records/flat_record.h"
#include "qm-json/records/parsed_record.h"
#include "qm-json/records/record_reader.h"
#include "qm-json/records/timeline_rules.h"
#include "trace_bytes.h"
#include "trace_file/byte_input.h"

namespace qm::json::records {
namespace {

using catalogue::Kind;

// A payload's values: one per scalar field, in payload order, and the bytes
// of every byte string.
struct Filling {
    const char* name;
    // The ordinal counts the scalar fields of one payload from 0, floats and nested records
    // included, so a filling can give neighbouring fields different values.
    uint64_t (*unsigned_value)(Kind kind, unsigned ordinal);  // the bits, cut to the field's width
    float (*float_value)(unsigned ordinal);
    std::vector<uint8_t> bytes;
};

uint64_t all_ones(Kind, unsigned) { return ~uint64_t{0}; }  // u64 max; -1 for the signed
uint64_t top_bit(Kind kind, unsigned ordinal) {
    // Each width's sign bit: u64 2^63 + n, i64 minimum, i16 and i32 minimum.
    const size_t bits = 8 * catalogue::width(kind);
    // Odd ordinals get one more, so i16 fields alternate between -32768 and -32767, and u64 fields
    // between 2^63 and 2^63 + 1. A double cannot tell those last two apart, so a lookup that went
    // through one would show.
    return (uint64_t{1} << (bits - 1)) + (ordinal % 2);
}
uint64_t zero(Kind, unsigned) { return 0; }
uint64_t largest_positive(Kind kind, unsigned) {
    const size_t bits = 8 * catalogue::width(kind);
    // A shift of a 64-bit value by 64 is undefined, so the widest kinds start from all ones
    // instead. For 16 bits this is 65535 >> 1 = 32767, the largest i16.
    return (bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1) >> 1;
}

float not_finite(unsigned ordinal) {
    constexpr float kValues[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), -0.0f};
    // The ordinal counts all scalars, not only floats: a float that is the sixth scalar has
    // ordinal 5 and gets infinity.
    return kValues[ordinal % 4];
}
float integral(unsigned ordinal) {
    // "%g" writes these without a point: the JSON reader sees integers.
    constexpr float kValues[] = {3.0f, -5.0f, 123456.0f, 0.0f};
    return kValues[ordinal % 4];
}
float awkward(unsigned ordinal) {
    // The first rounds to the smallest subnormal float and the third is the largest finite one.
    // The second has seven digits, one more than a plain "%g" keeps, and 0.1 has no exact binary
    // form.
    constexpr float kValues[] = {1.0e-45f, 1234567.0f, 3.4028235e38f, 0.1f};
    return kValues[ordinal % 4];
}

// The byte strings cover a NUL, a quote and a backslash that JSON must escape, 0xff, which cannot
// occur in UTF-8, and the empty string. The test takes its expected record count from the size of
// this table, so a new filling needs no other change.
const Filling kFillings[] = {
    {"largest", all_ones, not_finite, {0, 0xff, '"', '\\', 0x7f, 0xc3, 0xa9}},
    {"sign bits", top_bit, integral, {}},
    {"zeros", zero, awkward, {'h', 't', 't', 'p'}},
    {"largest positive", largest_positive, not_finite, {0xff}},
};

// Appends the low bytes first and drops whatever lies above the width, which is how all_ones can
// return 64 bits for every kind. For example, 0x8001 at width 2 appends 01 and then 80.
void put(std::vector<uint8_t>& out, uint64_t bits, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Walks the fields in payload order and goes down into nested records. The ordinal is passed by
// reference so that it keeps counting through them; a copy would give the fields after a nested
// record the same ordinals again.
void encode(const catalogue::Record& record, const Filling& f, std::vector<uint8_t>& out, unsigned& ordinal) {
    if (record.is_bytes()) {
        // A byte string is a two-byte length followed by its bytes, so a filling may hold at most
        // 65535 of them. It takes no ordinal.
        put(out, f.bytes.size(), 2);
        out.insert(out.end(), f.bytes.begin(), f.bytes.end());
        return;
    }
    for (const catalogue::Field& field : record.fields) {
        if (field.nested != nullptr) {
            encode(*field.nested, f, out, ordinal);
        } else if (field.kind == Kind::kF32) {
            // The float's bits go out as they are. A numeric conversion to an integer would lose
            // the fraction and the sign of -0.0, and is undefined for NaN and the infinities.
            put(out, std::bit_cast<uint32_t>(f.float_value(ordinal++)), 4);
        } else {
            put(out, f.unsigned_value(field.kind, ordinal++), catalogue::width(field.kind));
        }
    }
}

// Compares field by field in order, so the same fields in another order count as a difference. The
// message names the first field that differs.
testing::AssertionResult same_fields(const RecordView& typed, const RecordView& parsed) {
    if (typed.valid() != parsed.valid()) return testing::AssertionFailure() << "valid differs";
    if (typed.size() != parsed.size())
        return testing::AssertionFailure() << typed.size() << " fields against " << parsed.size();
    for (size_t i = 0; i < typed.size(); ++i) {
        const FieldInfo& a = typed.info(i);
        const FieldInfo& b = parsed.info(i);
        const FieldValue& x = typed.value(i);
        const FieldValue& y = parsed.value(i);
        // The kinds are compared first, so the number is then read from the same member on both
        // sides. Reals are compared by their bits, because NaN is unequal to itself and 0.0 equals
        // -0.0. An object has no number to compare, only its info and its bytes.
        const bool same =
            a.path == b.path && a.column == b.column && a.key == b.key && a.depth == b.depth &&
            a.end == b.end && x.kind == y.kind && typed.bytes(i) == parsed.bytes(i) &&
            (x.kind == FieldKind::real ? std::bit_cast<uint64_t>(x.d) == std::bit_cast<uint64_t>(y.d)
             : x.kind == FieldKind::signed_integer ? x.i == y.i
             : x.kind == FieldKind::object         ? true
                                                   : x.u == y.u);
        if (!same) return testing::AssertionFailure() << "field " << i << " (" << a.path << ") differs";
        // Only the stream calls know a float's negative zero for sure.
        if (x.negative_zero && !(x.kind == FieldKind::unsigned_integer && x.u == 0))
            return testing::AssertionFailure() << a.path << ": a negative zero that is not 0";
    }
    return testing::AssertionSuccess();
}

// Rows must agree position by position. The text is compared whatever the kind, the number only
// for the three numeric kinds, and reals by their bits for the same reason as in same_fields.
testing::AssertionResult same_row(std::span<const FlatValue> typed, std::span<const FlatValue> parsed) {
    if (typed.size() != parsed.size()) return testing::AssertionFailure() << "row sizes differ";
    for (size_t i = 0; i < typed.size(); ++i) {
        const FlatValue& a = typed[i];
        const FlatValue& b = parsed[i];
        const bool same =
            a.column == b.column && a.path == b.path && a.type == b.type && a.kind == b.kind &&
            a.text == b.text &&
            (a.kind == FlatValue::Kind::real ? std::bit_cast<uint64_t>(a.d) == std::bit_cast<uint64_t>(b.d)
             : a.kind == FlatValue::Kind::signed_integer   ? a.i == b.i
             : a.kind == FlatValue::Kind::unsigned_integer ? a.u == b.u
                                                           : true);
        if (!same) return testing::AssertionFailure() << "column " << a.column << " differs";
    }
    return testing::AssertionSuccess();
}

// For each decoded record: its fields through the stream calls and through
// its text, and its text through the fast stream alone.
class CompareSink final : public engine::EventSink {
  public:
    explicit CompareSink(const TimelineRules& rules) : rules_(rules) {}

    void decoded(const engine::Occurrence& occ, const RecordJson& record) override {
        SCOPED_TRACE(std::string(occ.name->text));
        const RecordView& typed = typed_.read(record, true, true);
        // Copied into a string that lives until the end of this call, so the text stays in place
        // while the parsed view is read.
        const std::string text(typed.text());
        // The fast stream's buffer writes into this string. Clearing it first leaves one record's
        // text in it, and the flush below must come before the comparison, or the end of the text
        // could still sit in the buffer.
        expected_.clear();
        record.write(fast_);
        fast_buffer_.flush();
        EXPECT_EQ(text, expected_) << "the text differs from the fast stream's";
        const RecordView& parsed = parsed_.parse(text);
        SCOPED_TRACE(text);
        EXPECT_TRUE(same_fields(typed, parsed));
        for (size_t i = 0; i < typed.size(); ++i) {
            const std::string_view path = typed.info(i).path;
            const auto a = typed.number(path);
            const auto b = parsed.number(path);
            // This one is fatal, unlike the checks around it: it leaves the method before b could
            // be dereferenced while empty.
            ASSERT_EQ(a.has_value(), b.has_value()) << path;
            if (a) {
                EXPECT_EQ(a->text(), b->text()) << path;
            }
            EXPECT_EQ(typed.find_unsigned(typed.info(i).key), parsed.find_unsigned(typed.info(i).key))
                << path;
        }
        // Twice each, so that the shape's remembered walk is used too.
        const EventRule* rule = rules_.find(occ.name->text);
        // Flattens once without declared fields and once with those of the event's rule. An event
        // without a rule goes through the empty list both times.
        for (const std::vector<FieldType>* fields :
             {&kNoFields, rule != nullptr ? &rule->fields : &kNoFields}) {
            for (int pass = 0; pass < 2; ++pass) {
                const auto a = flat_.flatten(typed, *fields);
                EXPECT_TRUE(same_row(a, flatten_record(parsed, *fields, parsed_row_)));
            }
        }
        // A set, so an event seen many times counts once and names() tells how many different
        // events got this far.
        names_.insert(std::string(occ.name->text));
    }
    void undecoded(const engine::Occurrence& occ, std::string_view reason) override {
        ADD_FAILURE() << occ.name->text << ": " << reason;
    }

    const RecordReader& typed() const { return typed_; }
    size_t names() const { return names_.size(); }

  private:
    const TimelineRules& rules_;
    // Kept for the sink's whole life: the shapes it learns from one record serve the later ones,
    // and the test reads its counts at the end.
    RecordReader typed_;
    ParsedRecord parsed_;
    Flattener flat_;
    std::vector<FlatValue> parsed_row_;
    std::string expected_;
    // Members are initialised in the order of their declaration. The buffer takes the address of
    // expected_ and the stream takes the buffer, so these three must stay in this order.
    output::TextBuffer fast_buffer_ = output::TextBuffer::to_string(&expected_);
    output::FastStream fast_{fast_buffer_};
    std::set<std::string> names_;
};

class RecordViewTest : public ::testing::Test {
  protected:
    // Loads the plug-in and the rules once for the suite. They are static because this hook is,
    // and if the plug-in fails to load, rules_ stays null, which the delete in the teardown
    // accepts.
    static void SetUpTestSuite() {
        plugins_ = new engine::PluginSet;
        ASSERT_TRUE(plugins_->load(QM_TEST_PLUGIN)) << plugins_->error();
        rules_ = new TimelineRules;
        std::string error;
        ASSERT_TRUE(rules_->load(QM_TIMELINE_JSON, &error)) << error;
    }
    static void TearDownTestSuite() {
        delete plugins_;
        delete rules_;
    }

    static engine::PluginSet* plugins_;
    static TimelineRules* rules_;
};

engine::PluginSet* RecordViewTest::plugins_ = nullptr;
TimelineRules* RecordViewTest::rules_ = nullptr;

TEST_F(RecordViewTest, EveryEventGivesTheFieldsOfItsTextFromTheStreamCalls) {
    test::TraceBytes t;
    t.header();
    uint32_t id = 0;
    uint64_t timestamp = 1000;
    // Ids are given out in catalogue order from 0. The loops below count in the same way, so an
    // event's id always matches its name.
    for (const catalogue::Event& e : catalogue::kEvents) t.id(id++, e.name);
    // Each event twice per filling: the first teaches its shape, the second follows it.
    for (const Filling& f : kFillings) {
        id = 0;
        for (const catalogue::Event& e : catalogue::kEvents) {
            std::vector<uint8_t> payload;
            unsigned ordinal = 0;
            encode(*e.record, f, payload, ordinal);
            const std::string bytes(payload.begin(), payload.end());
            t.event(id, timestamp, bytes).event(id, timestamp + 1, bytes);
            timestamp += 2;
            ++id;
        }
    }
    // And the tests' usual payloads, a url among them.
    constexpr uint8_t kUrl[] = {104, 105, 200};
    id = 0;
    for (const catalogue::Event& e : catalogue::kEvents) {
        const std::vector<uint8_t> payload = catalogue::encode(*e.record, kUrl);
        t.event(id++, timestamp++, std::string(payload.begin(), payload.end()));
    }

    CompareSink sink(*rules_);
    engine::ConvertOptions options;
    options.quiet = true;
    // The input is given a pointer into the trace's bytes, so the trace must be complete by now
    // and outlive the conversion.
    trace::MemoryInput input(t.bytes().data(), t.size());
    trace::TraceReader reader(input, "t.qmtb");
    const engine::ConvertResult r = engine::convert(*plugins_, reader, "t.qmtb", sink, options);
    EXPECT_EQ(r.fault, trace::ReadFault::none) << r.error;
    EXPECT_EQ(sink.names(), catalogue::kEventCount);
    // No record needed its text parsed.
    const auto occurrences = (2 * std::size(kFillings) + 1) * catalogue::kEventCount;
    // Four fillings written twice and the usual payload once make nine records per event.
    EXPECT_EQ(sink.typed().counts().typed, occurrences);
    EXPECT_EQ(sink.typed().counts().parsed, 0u);
    const FieldReader::Counts& shapes = sink.typed().field_reader().counts();
    // One shape per event, although its nine records differ in their values: an empty byte string,
    // a NaN or a float that prints as an integer must not teach a second one.
    EXPECT_EQ(shapes.learnt, catalogue::kEventCount);
    EXPECT_EQ(shapes.unfit, 0u);
}

}  // namespace
}  // namespace qm::json::records
