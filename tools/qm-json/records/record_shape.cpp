/*
 * Learns the order and meaning of the calls a renderer makes while writing one record, and reads
 * the values those calls carry. A ShapeLearner takes start, then call for each stream call, then
 * finish. Literal pieces drive a small JSON state machine that collects keys and nesting, while
 * conversions go through read_value and become values. A stack of open objects and arrays, with
 * the growing path, ties each field to its parent. The first call that does not fit clears fit_;
 * later calls are then ignored and finish gives null.
 */
#include "qm-json/records/record_shape.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include "qm-json/output/json_text.h"
#include "qm-json/output/number_format.h"
#include "qm-json/output/value_text.h"

namespace qm::json::records {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skip_blanks(const char* p) {
    while (is_blank(*p)) ++p;
    return p;
}

// The value keeps an offset instead of a pointer, since bytes may reallocate as later strings are
// appended.
void set_text(FieldValue& value, std::string& bytes, std::string_view text) {
    value.kind = FieldKind::text;
    value.offset = static_cast<uint32_t>(bytes.size());
    value.size = static_cast<uint32_t>(text.size());
    bytes.append(text);
}

void set_unsigned(FieldValue& value, uint64_t v) {
    value.kind = FieldKind::unsigned_integer;
    value.u = v;
}

// A 5 is thus unsigned_integer whether it came through a signed or an unsigned conversion, which
// RecordView::find_unsigned relies on; signed_integer is left for negatives.
void set_signed(FieldValue& value, int64_t v) {
    if (v >= 0) {
        set_unsigned(value, static_cast<uint64_t>(v));
        return;
    }
    value.kind = FieldKind::signed_integer;
    value.i = v;
}

// "%g" text reads back as an integer when it has neither point nor exponent.
void set_general(FieldValue& value, const char* text, size_t size) {
    const char* end = text + size;
    // 100000.0 is written "100000" and becomes an integer, while 1234567.0 is written
    // "1.23457e+06" and becomes the real 1234570.
    if (std::memchr(text, '.', size) == nullptr && std::memchr(text, 'e', size) == nullptr) {
        int64_t v = 0;
        std::from_chars(text, end, v);
        set_signed(value, v);
        // The integer 0 cannot carry a sign, so "-0" is noted apart.
        value.negative_zero = v == 0 && text[0] == '-';
        return;
    }
    value.kind = FieldKind::real;
    std::from_chars(text, end, value.d);
}

}  // namespace

// Takes one argument from ap for each of the six conversions, with the type printf would use, and
// none for literal and other. text may be null when only the value is wanted; the reported size is
// then 0.
void read_value(output::FormatKind conversion, va_list ap, FieldValue& value, std::string& bytes, char* text,
                size_t* text_size) {
    using output::FormatKind;
    value.negative_zero = false;
    char* end = text;
    switch (conversion) {
        case FormatKind::u: {
            const uint64_t v = va_arg(ap, unsigned int);
            set_unsigned(value, v);
            if (text != nullptr) end = output::format_unsigned(text, v);
            break;
        }
        case FormatKind::hhu: {
            // printf converts the promoted int back to unsigned char.
            const uint64_t v = static_cast<unsigned char>(va_arg(ap, unsigned int));
            set_unsigned(value, v);
            if (text != nullptr) end = output::format_unsigned(text, v);
            break;
        }
        case FormatKind::lu: {
            const uint64_t v = va_arg(ap, unsigned long);
            set_unsigned(value, v);
            if (text != nullptr) end = output::format_unsigned(text, v);
            break;
        }
        case FormatKind::i: {
            const int64_t v = va_arg(ap, int);
            set_signed(value, v);
            if (text != nullptr) end = output::format_signed(text, v);
            break;
        }
        case FormatKind::li: {
            const int64_t v = va_arg(ap, long);
            set_signed(value, v);
            if (text != nullptr) end = output::format_signed(text, v);
            break;
        }
        case FormatKind::g: {
            const double v = va_arg(ap, double);
            if (!std::isfinite(v)) {
                const char* quoted = output::non_finite_text(output::NonFinite::json_string, v);
                const size_t n = std::strlen(quoted);
                // The JSON text keeps its quotes and the field's value drops them: n - 2
                // characters, from the second on.
                set_text(value, bytes, std::string_view(quoted + 1, n - 2));
                if (text != nullptr) end = static_cast<char*>(std::memcpy(text, quoted, n)) + n;
                break;
            }
            char own[output::kMaxNumberText];
            char* p = text != nullptr ? text : own;
            end = output::format_general(p, v);
            set_general(value, p, static_cast<size_t>(end - p));
            // format_general wrote into own, so end goes back to null and the size below comes out
            // as 0.
            if (text == nullptr) end = text;
            break;
        }
        case FormatKind::literal:
        case FormatKind::other:
            break;
    }
    if (text_size != nullptr) *text_size = static_cast<size_t>(end - text);
}

// A comma between spaces passes; a comma followed by a key does not, because more than blanks
// comes after it.
bool is_separator(const char* format) {
    const char* p = skip_blanks(format);
    return *p == ',' && *skip_blanks(p + 1) == '\0';
}

bool closes_array(const char* format) { return *skip_blanks(format) == ']'; }

// values and bytes are borrowed: they must outlive the calls up to finish, and they receive this
// record's own values while the shape is learnt. finish moves the shape out, so each record needs
// a new start.
void ShapeLearner::start(std::vector<FieldValue>& values, std::string& bytes) {
    shape_ = std::make_unique<RecordShape>();
    values_ = &values;
    bytes_ = &bytes;
    values.clear();
    bytes.clear();
    stack_.clear();
    state_ = State::root;
    path_.clear();
    fit_ = true;
    in_bytes_ = false;
}

bool ShapeLearner::constant(const char* format, size_t length) const {
    // The whole text, its NUL included, must lie in the segment.
    if (segments_ == nullptr || !segments_->contains(format)) return false;
    const auto* end = static_cast<const char*>(segments_->end_of(format));
    // Strictly less leaves room for the NUL: with 4 bytes left in the segment, a length of 3
    // passes and 4 does not.
    return length < static_cast<size_t>(end - format);
}

uint32_t ShapeLearner::add_field(FieldKind kind) {
    const auto index = static_cast<uint32_t>(shape_->infos.size());
    const size_t parent = path_.size();
    if (!path_.empty()) path_ += '.';
    path_ += key_;
    // The views in infos point into these strings, so they must not move as more are added. A
    // deque keeps its elements in place; a vector would move short strings along with their inline
    // characters.
    std::string& path = shape_->strings.emplace_back(path_);
    std::string& column = shape_->strings.emplace_back(path_);
    for (char& c : column) {
        if (c == '.') c = '_';
    }
    FieldInfo info;
    info.path = path;
    info.column = column;
    // Cut from the tail by length, so a key with a dot in it stays whole.
    info.key = std::string_view(path).substr(path.size() - key_.size());
    // The stack holds the record's own frame too: a member of packet sees two frames and gets
    // depth 1.
    info.depth = static_cast<uint32_t>(stack_.size() - 1);
    info.end = index + 1;
    shape_->infos.push_back(info);
    FieldValue initial;
    initial.kind = kind;
    shape_->initial.push_back(initial);
    values_->push_back(initial);
    if (kind == FieldKind::bytes) values_->back().offset = static_cast<uint32_t>(bytes_->size());
    // A value's path ends with it; a nested record's stays for its members.
    if (kind != FieldKind::object && kind != FieldKind::bytes) path_.resize(parent);
    return index;
}

bool ShapeLearner::open(bool array) {
    if (state_ == State::root) {
        if (array) return false;  // the record must be an object
        stack_.push_back({false, UINT32_MAX, 0});
        state_ = State::object_open;
        return true;
    }
    if (state_ != State::value) return false;  // nothing nests in a byte array
    // The frame keeps the path's length from before the key was added, so that close can restore
    // the parent's path.
    const size_t parent = path_.size();
    const uint32_t field = add_field(array ? FieldKind::bytes : FieldKind::object);
    stack_.push_back({array, field, parent});
    state_ = array ? State::array_open : State::object_open;
    return true;
}

bool ShapeLearner::close(bool array) {
    if (stack_.empty() || stack_.back().array != array) return false;
    const State want = array ? State::array_open : State::object_open;
    // The opening state means empty and after_value means a complete last member. After a comma
    // the state is key or element, so a trailing comma is refused.
    if (state_ != want && state_ != State::after_value) return false;
    const Frame f = stack_.back();
    stack_.pop_back();
    if (f.field != UINT32_MAX) {
        // The fields added since the opening are this field's members, nested ones included, so a
        // reader can jump to end to skip them all.
        shape_->infos[f.field].end = static_cast<uint32_t>(shape_->infos.size());
        if (array) {
            FieldValue& v = (*values_)[f.field];
            v.size = static_cast<uint32_t>(bytes_->size() - v.offset);
        }
    }
    path_.resize(f.path_size);
    state_ = stack_.empty() ? State::done : State::after_value;
    return true;
}

bool ShapeLearner::literal(const char* format, size_t length) {
    const char* p = format;
    const char* end = format + length;
    while (p < end) {
        const char c = *p++;
        if (is_blank(c)) continue;
        switch (c) {
            case '{':
            case '[':
                if (!open(c == '[')) return false;
                break;
            case '}':
            case ']':
                if (!close(c == ']')) return false;
                break;
            case ',':
                if (state_ != State::after_value || stack_.empty()) return false;
                state_ = stack_.back().array ? State::element : State::key;
                break;
            case ':':
                if (state_ != State::colon) return false;
                state_ = State::value;
                break;
            case '"': {
                if (state_ != State::object_open && state_ != State::key) return false;  // a string value
                const char* close_quote =
                    static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
                // A key must lie whole within one literal; its closing quote is not sought in the
                // next call.
                if (close_quote == nullptr) return false;
                key_.assign(p, close_quote);
                // Escapes and control bytes would need decoding; a key that
                // is not UTF-8 is no JSON.
                for (const char k : key_) {
                    if (k == '\\' || static_cast<unsigned char>(k) < 0x20) return false;
                }
                if (!output::is_utf8_text(key_)) return false;
                p = close_quote + 1;
                state_ = State::colon;
                break;
            }
            default:
                return false;  // a number, true, false or null: values come from conversions only
        }
    }
    return true;
}

void ShapeLearner::call(const char* format, va_list ap, char* text, size_t* text_size) {
    *text_size = 0;
    if (!fit_) return;
    const output::FormatClass what = output::classify_format(format);
    if (what.kind == output::FormatKind::other || !constant(format, what.length)) {
        unfit();
        return;
    }
    if (what.kind == output::FormatKind::literal) {
        // Inside a byte array only separators and the literal that closes it.
        if (in_bytes_) {
            // Separators and bytes add no step once the array is open, so one shape serves arrays
            // of any length.
            if (state_ == State::after_value && is_separator(format)) {
                state_ = State::element;
                return;
            }
            if (!closes_array(format)) {
                unfit();
                return;
            }
            in_bytes_ = false;
        }
        ShapeStep step;
        step.format = format;
        step.length = what.length;
        if (what.length <= ShapeStep::kInlineText) {
            std::memcpy(step.text, format, what.length);
            step.inline_text = true;
        }
        // This may fail after some fields were added; finish then returns null, so the half-built
        // shape is not handed out.
        if (!literal(format, what.length)) {
            unfit();
            return;
        }
        // An array opened and closed within the same literal is off the stack by now, and the call
        // stays a plain literal step.
        if (!stack_.empty() && stack_.back().array) {
            // The literal opened an array that stays open: the bytes follow.
            step.op = ShapeStep::Op::bytes;
            step.field = stack_.back().field;
            in_bytes_ = true;
        }
        shape_->steps.push_back(step);
        return;
    }
    if (in_bytes_) {
        // Only this conversion is sure to give 0 to 255, so that each value fits one char of
        // bytes_.
        if (what.kind != output::FormatKind::hhu ||
            (state_ != State::array_open && state_ != State::element)) {
            unfit();
            return;
        }
        FieldValue byte;
        read_value(what.kind, ap, byte, *bytes_, text, text_size);
        bytes_->push_back(static_cast<char>(byte.u));
        state_ = State::after_value;
        return;
    }
    if (state_ != State::value) {
        unfit();
        return;
    }
    const uint32_t field = add_field(FieldKind::null);
    read_value(what.kind, ap, (*values_)[field], *bytes_, text, text_size);
    ShapeStep step;
    step.format = format;
    step.op = ShapeStep::Op::value;
    step.conversion = what.kind;
    step.field = field;
    shape_->steps.push_back(step);
    state_ = State::after_value;
}

std::unique_ptr<RecordShape> ShapeLearner::finish() {
    // Calls that stop inside the object, or never open one, leave a state other than done and give
    // no shape.
    if (!fit_ || state_ != State::done) return nullptr;
    shape_->steps.push_back({.format = kNoFormat});
    static std::atomic<uint64_t> serials{0};
    // The first serial is 1, so 0 is left to shapes that were not finished. The atomic counter
    // keeps serials distinct between learners on several threads.
    shape_->serial = ++serials;
    return std::move(shape_);
}

}  // namespace qm::json::records
