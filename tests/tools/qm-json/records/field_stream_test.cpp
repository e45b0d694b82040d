// Renderers written here, whose literals lie in this program's read-only
// segments: which call sequences a shape stands for and which leave the
// record to its text, and that either way the fields are those of the text.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "qm-json/output/readonly_segments.h"
#include "qm-json/records/parsed_record.h"
#include "qm-json/records/record_reader.h"
#include "qm-json/records/shape_library.h"

namespace qm::json::records {
namespace {

// Runs small renderers through RecordReader and FieldReader and checks whether each record was
// read from its write calls, giving a view with a shape, or parsed from its text, giving a view
// without one. The renderers issue printf-like calls through an OutputStream_t, and a table of
// cases pairs each with records, expected routes and expected texts. On either route expect_same
// compares the view with a fresh parse of the same text. The readers share one set of read-only
// segments, built on first use and kept until the process ends.
const output::ReadOnlySegments* own_segments() {
    static const output::ReadOnlySegments* segments = [] {
        auto* s = new output::ReadOnlySegments;
        // A null name gives the handle of the main program, whose segments hold the format
        // literals of the renderers below.
        EXPECT_TRUE(s->add_object(::dlopen(nullptr, RTLD_NOW)));
        return s;
    }();
    return segments;
}

// What a renderer is handed: a variant and a value or two.
struct Record {
    // Defaults let a case name only the leading values it needs: {0, 5} sets u to 5, and {} is a
    // record of zeros with no bytes.
    Record(int variant = 0, unsigned u = 0, long i = 0, double d = 0, std::vector<unsigned char> bytes = {})
        : variant(variant), u(u), i(i), d(d), bytes(std::move(bytes)) {}
    // Only optional_field looks at this; the other renderers make the same calls whatever it
    // holds.
    int variant;
    unsigned u;
    long i;
    double d;
    std::vector<unsigned char> bytes;
};

using Out = const OutputStream_t*;

void plain(const void* data, Out out) {
    const auto& r = *static_cast<const Record*>(data);
    out->write(out->self, "{");
    out->write(out->self, "\"a\": ");
    out->write(out->self, "%u", r.u);
    out->write(out->self, ", \"b\": {\"c\": ");  // several tokens in one piece
    out->write(out->self, "%li", r.i);
    out->write(out->self, ", ");
    out->write(out->self, "\"g\": ");
    out->write(out->self, "%g", r.d);
    out->write(out->self, "}}");
}

// Two byte arrays, the literal that closes the first opening the second.
void two_arrays(const void* data, Out out) {
    const auto& r = *static_cast<const Record*>(data);
    out->write(out->self, "{\"x\": [");
    // With no bytes the loop makes no calls, so the opening literal is followed at once by the one
    // that closes x and opens y. The record {} thus gives {"x": [], "y": []}.
    for (size_t k = 0; k < r.bytes.size(); ++k) {
        if (k > 0) out->write(out->self, ", ");
        out->write(out->self, "%hhu", static_cast<unsigned>(r.bytes[k]));
    }
    out->write(out->self, "], \"y\": [");
    for (size_t k = 0; k < r.bytes.size(); ++k) {
        // The separator has no space here, unlike in the first array, so both spellings are
        // covered: bytes 1, 0, 255 give [1, 0, 255] and then [1,0,255].
        if (k > 0) out->write(out->self, ",");
        out->write(out->self, "%hhu", static_cast<unsigned>(r.bytes[k]));
    }
    out->write(out->self, "]}");
}

// A field that only some records have.
void optional_field(const void* data, Out out) {
    const auto& r = *static_cast<const Record*>(data);
    out->write(out->self, "{\"a\": ");
    out->write(out->self, "%u", r.u);
    // The calls part ways after the first number: variant 0 goes straight to the closing brace,
    // while variant 1 with u = 2 and i = -4 gives {"a": 2, "extra": -4}.
    if (r.variant == 1) {
        out->write(out->self, ", \"extra\": ");
        out->write(out->self, "%i", static_cast<int>(r.i));
    }
    out->write(out->self, "}");
}

// The value comes through %s, with its quotes in the neighbouring literals; such a record is
// expected to be parsed from its text.
void string_conversion(const void*, Out out) {
    out->write(out->self, "{\"s\": \"");
    out->write(out->self, "%s", "text");
    out->write(out->self, "\"}");
}

// The value true sits inside a literal and no conversion carries it, so both records of this case
// are expected to come from the text, the second as well as the first.
void literal_value(const void* data, Out out) {
    out->write(out->self, "{\"on\": true, \"n\": ");
    out->write(out->self, "%u", static_cast<const Record*>(data)->u);
    out->write(out->self, "}");
}

// The std::string copies put the opening and closing formats in writable memory, while "%u" stays
// a literal. The calls would otherwise look like those of a plain one-field record.
void formats_on_the_heap(const void* data, Out out) {
    const std::string open = "{\"a\": ";
    const std::string close = "}";
    out->write(out->self, open.c_str());
    out->write(out->self, "%u", static_cast<const Record*>(data)->u);
    out->write(out->self, close.c_str());
}

void trailing_text(const void*, Out out) {
    out->write(out->self, "{\"a\": ");
    out->write(out->self, "%u", 1u);
    out->write(out->self, "} {}");
}

// Each piece also occurs in a well-formed array; only their order is wrong, giving [1, ] with no
// number after the comma.
void comma_before_bracket(const void*, Out out) {
    out->write(out->self, "{\"x\": [");
    out->write(out->self, "%hhu", 1u);
    out->write(out->self, ", ");
    out->write(out->self, "]}");
}

// The element is written with %u where two_arrays uses %hhu, and the case passes 300, which does
// not fit in a byte.
void wide_array(const void* data, Out out) {
    out->write(out->self, "{\"x\": [");
    out->write(out->self, "%u", static_cast<const Record*>(data)->u);
    out->write(out->self, "]}");
}

// The key holds a backslash and a quote in the rendered text, so its spelling there differs from
// the name it stands for.
void escaped_key(const void*, Out out) {
    out->write(out->self, "{\"a\\\"b\": ");
    out->write(out->self, "%u", 7u);
    out->write(out->self, "}");
}

// Fields equal those of the text, whichever way they came.
void expect_same(const RecordView& typed, const std::string& text) {
    ParsedRecord parsed;
    const RecordView& p = parsed.parse(text);
    ASSERT_EQ(typed.valid(), p.valid());
    // Equal sizes are required before the loop, which uses the same index on both views. A failed
    // ASSERT leaves only this function; the calling test carries on with its next record.
    ASSERT_EQ(typed.size(), p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(p.info(i).path);
        EXPECT_EQ(typed.info(i).path, p.info(i).path);
        EXPECT_EQ(typed.info(i).end, p.info(i).end);
        EXPECT_EQ(typed.value(i).kind, p.value(i).kind);
        EXPECT_EQ(typed.bytes(i), p.bytes(i));
        EXPECT_EQ(typed.value(i).u, p.value(i).u);
    }
}

struct Case {
    const char* what;
    void (*render)(const void*, Out);
    // Runs parallel to typed and texts: entry k of each belongs to the same record, so the three
    // need equal lengths.
    std::vector<Record> records;
    // For each record: read from the stream calls, or parsed from its text.
    std::vector<bool> typed;
    std::vector<std::string> texts;
};

TEST(FieldStreamTest, ShapesStandForTheCallsTheyKnowAndLeaveTheRestToTheText) {
    // Holds both ends of the byte range, and numbers of one and of three digits.
    const std::vector<unsigned char> url = {1, 0, 255};
    const Case cases[] = {
        {"a record learnt, then followed",
         plain,
         {{0, 7, -3, 0.5}, {0, 4294967295u, -9223372036854775807L - 1, -0.0}},
         {true, true},
         {R"({"a": 7, "b": {"c": -3, "g": 0.5}})",
          R"({"a": 4294967295, "b": {"c": -9223372036854775808, "g": -0}})"}},
        {"byte arrays of any length, the closing literal opening the next",
         two_arrays,
         {{0, 0, 0, 0, url}, {}, {0, 0, 0, 0, {9}}},
         {true, true, true},
         {R"({"x": [1, 0, 255], "y": [1,0,255]})", R"({"x": [], "y": []})", R"({"x": [9], "y": [9]})"}},
        {"a field only some records have: a second shape",
         optional_field,
         {{0, 1}, {1, 2, -4}, {0, 3}, {1, 4, 5}},
         {true, true, true, true},
         {R"({"a": 1})", R"({"a": 2, "extra": -4})", R"({"a": 3})", R"({"a": 4, "extra": 5})"}},
        {"a conversion other than the six", string_conversion, {{}}, {false}, {R"({"s": "text"})"}},
        {"a value in a literal",
         literal_value,
         {{0, 5}, {0, 6}},
         {false, false},
         {R"({"on": true, "n": 5})", R"({"on": true, "n": 6})"}},
        {"formats outside the read-only segments", formats_on_the_heap, {{0, 5}}, {false}, {R"({"a": 5})"}},
        {"text after the object", trailing_text, {{}}, {false}, {R"({"a": 1} {})"}},
        {"a comma before the bracket", comma_before_bracket, {{}}, {false}, {R"({"x": [1, ]})"}},
        {"an array of wider numbers", wide_array, {{0, 300}}, {false}, {R"({"x": [300]})"}},
        {"an escaped key", escaped_key, {{}}, {false}, {R"({"a\"b": 7})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ConsumerTraceEvent_t event{"/test/event", nullptr, nullptr, c.render};
        // One reader takes all records of a case in order, so later records meet what earlier ones
        // left behind. In the optional field case the third and fourth records return to the two
        // forms already seen.
        RecordReader reader(own_segments());
        for (size_t k = 0; k < c.records.size(); ++k) {
            SCOPED_TRACE(k);
            // A copy taken before the read, so that the difference below counts this record alone:
            // 1 if it was read from the calls, 0 if it was parsed.
            const RecordReader::Counts before = reader.counts();
            Record record = c.records[k];
            const RecordView& view = reader.read(RecordJson(event, &record), true, true);
            EXPECT_EQ(view.text(), c.texts[k]);
            EXPECT_EQ(reader.counts().typed - before.typed, c.typed[k] ? 1u : 0u);
            EXPECT_EQ(view.shape() != nullptr, c.typed[k]);
            // Done for both routes, so even a record left to its text must give the same fields as
            // a separate parse.
            expect_same(view, c.texts[k]);
        }
    }
}

TEST(FieldStreamTest, ValuesAndTextAreTheSameWithAndWithoutTheText) {
    const ConsumerTraceEvent_t event{"/test/event", nullptr, nullptr, plain};
    RecordReader reader(own_segments());
    Record record{0, 1, -2, 1e-7};
    // The text is copied out before the reader is used again, so the later comparisons do not
    // depend on what the next read does with the returned view. %g writes 1e-7 as 1e-07, hence the
    // two-digit exponent expected.
    const std::string text(reader.read(RecordJson(event, &record), true, true).text());
    EXPECT_EQ(text, R"({"a": 1, "b": {"c": -2, "g": 1e-07}})");
    // The last argument asks for the text; with false the view's text is empty, yet its fields
    // must still match the text kept from the first read.
    const RecordView& fields_only = reader.read(RecordJson(event, &record), true, false);
    EXPECT_TRUE(fields_only.text().empty());
    expect_same(fields_only, text);
    // Text rendered elsewhere is parsed.
    const RecordView& parsed = reader.read(RecordJson(std::string_view(text)), true, true);
    EXPECT_EQ(parsed.shape(), nullptr);
    expect_same(parsed, text);
}

TEST(FieldStreamTest, ReadersSharingALibraryFollowOneShapePerEvent) {
    // Declared before the readers that hold its address, so it is destroyed after them.
    ShapeLibrary library;
    FieldReader first(own_segments(), &library);
    FieldReader second(own_segments(), &library);
    const ConsumerTraceEvent_t plain_event{"/test/plain", nullptr, nullptr, plain};
    const ConsumerTraceEvent_t same_calls{"/test/same", nullptr, nullptr, plain};
    Record record{0, 1, 2, 3};
    const RecordShape* a = first.read(plain_event, &record, nullptr);
    ASSERT_NE(a, nullptr);
    // The same pointer, not just an equal shape: the second reader has read nothing yet and gets
    // the shape the first one caused to be made.
    EXPECT_EQ(second.read(plain_event, &record, nullptr), a);
    // Another event's records keep a shape of their own, calls alike or not:
    // what a rule finds in a shape is noted by shape.
    EXPECT_NE(second.read(same_calls, &record, nullptr), a);
    // Three reads of identical calls leave two shapes, one for each event.
    EXPECT_EQ(library.size(), 2u);
}

}  // namespace
}  // namespace qm::json::records
