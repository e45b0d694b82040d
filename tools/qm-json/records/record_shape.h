// The shape of one kind of record as its renderer writes it: the calls it
// makes through the output stream, in order, each found by the address of its
// format, and what each call means for the record's fields. Literal pieces
// carry the keys and the nesting, conversions the values; a byte string's
// "data" array is one step that takes any number of bytes.
//
// A shape is learnt from one record's calls (ShapeLearner) and then followed
// by later records of the same kind (FieldStream), which so yield their
// fields without any JSON text. Only formats that lie in read-only segments
// go into a shape: their addresses stand for their text. A shape does not
// change once learnt, so it may be read from other threads.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qm-json/output/format_cache.h"
#include "qm-json/output/readonly_segments.h"
#include "qm-json/records/record_fields.h"

namespace qm::json::records {

// The format of a step that no call matches: the end of a shape.
inline constexpr char kNoFormat[] = "";

// One call, a cache line.
struct ShapeStep {
    enum class Op : uint8_t {
        literal,  // keys and nesting, known from the shape
        value,    // a conversion: the value of field
        bytes,    // a literal that opens field's array of byte values
    };
    // A literal of at most this many bytes is kept in the step.
    static constexpr size_t kInlineText = 44;

    const char* format = nullptr;
    Op op = Op::literal;
    output::FormatKind conversion = output::FormatKind::literal;
    bool inline_text = false;  // text holds the literal, zero-padded to kInlineText
    uint32_t length = 0;       // of a literal
    uint32_t field = 0;
    char text[kInlineText] = {};
};
static_assert(sizeof(ShapeStep) == 64);

struct RecordShape {
    // The calls in order, then one step with kNoFormat.
    std::vector<ShapeStep> steps;
    std::vector<FieldInfo> infos;
    // Each record's values start as these: kinds of nested records, empty
    // byte strings.
    std::vector<FieldValue> initial;
    std::deque<std::string> strings;  // what infos point into
    // Unique in the process: what readers key their notes on a shape by,
    // so that a shape made later at a freed one's address is not taken for it.
    uint64_t serial = 0;
};

// How the stream reads a conversion's argument and what its text reads
// back as (the JSON reader's view of it, not the value passed): "%g" keeps
// six digits, and its NaN and infinities become strings.
void read_value(output::FormatKind conversion, va_list ap, FieldValue& value, std::string& bytes, char* text,
                size_t* text_size);

// True for a literal that is one comma between blanks: the separator of two
// array elements.
bool is_separator(const char* format);
// True for a literal whose first token closes an array.
bool closes_array(const char* format);

// Follows one record's calls as a JSON tokenizer would, and writes down the
// shape they make along with the record's values. Anything a shape cannot
// stand for (a conversion other than the six, text outside the read-only
// segments, a string value, an array of anything but bytes, text that is not
// one JSON object) makes the record unfit.
class ShapeLearner {
  public:
    explicit ShapeLearner(const output::ReadOnlySegments* segments) : segments_(segments) {}

    void start(std::vector<FieldValue>& values, std::string& bytes);
    // One call; text receives the conversion's text (room for
    // output::kMaxNumberText) and *text_size its length, 0 when the call is
    // a literal or unfit.
    void call(const char* format, va_list ap, char* text, size_t* text_size);
    bool fit() const { return fit_; }
    // After the record's last call: the shape, or null when it is unfit.
    std::unique_ptr<RecordShape> finish();

  private:
    enum class State : uint8_t {
        root,         // before the record's object
        object_open,  // after "{": a key or "}"
        colon,        // after a key
        value,        // after ":"
        after_value,  // "," or "}" (or "]" in an array)
        key,          // after "," in an object
        array_open,   // after "[": a byte or "]"
        element,      // after "," in an array
        done,         // after the record's "}"
    };
    struct Frame {
        bool array;
        uint32_t field;  // UINT32_MAX for the record itself
        size_t path_size;
    };

    bool literal(const char* format, size_t length);
    bool open(bool array);
    bool close(bool array);
    uint32_t add_field(FieldKind kind);
    void unfit() { fit_ = false; }
    bool constant(const char* format, size_t length) const;

    const output::ReadOnlySegments* segments_;
    std::unique_ptr<RecordShape> shape_;
    std::vector<FieldValue>* values_ = nullptr;
    std::string* bytes_ = nullptr;
    std::vector<Frame> stack_;
    State state_ = State::root;
    std::string path_;
    std::string key_;
    bool fit_ = false;
    bool in_bytes_ = false;  // between a bytes step and the literal that closes it
};

}  // namespace qm::json::records
