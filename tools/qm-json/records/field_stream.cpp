#include "qm-json/records/field_stream.h"

#include <cstring>

#include "qm-json/output/number_format.h"

namespace qm::json::records {

namespace {

// Matches no call.
const ShapeStep kNoStep{.format = kNoFormat};

}  // namespace

FieldStream::FieldStream(const output::ReadOnlySegments* segments)
    : learner_(segments), next_(&kNoStep), stream_{this, &write, &error, &free_stream} {}

void FieldStream::start(const RecordShape* shape, output::FastStream* text) {
    shape_ = shape;
    text_ = text;
    in_bytes_ = InBytes::no;
    learned_.reset();
    if (shape != nullptr) {
        mode_ = Mode::follow;
        next_ = shape->steps.data();
        values_.assign(shape->initial.begin(), shape->initial.end());
        bytes_.clear();
    } else {
        mode_ = Mode::learn;
        next_ = &kNoStep;
        learner_.start(values_, bytes_);
    }
}

bool FieldStream::finish() {
    switch (mode_) {
        case Mode::follow:
            return in_bytes_ == InBytes::no && next_ == &shape_->steps.back();
        case Mode::learn:
            learned_ = learner_.finish();
            mode_ = Mode::off;
            return learned_ != nullptr;
        case Mode::off:
            break;
    }
    return false;
}

// Called from the library's C frames: nothing may escape it. Without memory
// for a value the record's fields come from its text, and the text's buffer
// says that it failed.
void FieldStream::write(void* self, const char* format, ...) noexcept {
    auto& s = *static_cast<FieldStream*>(self);
    // Most calls: the shape's next literal, whose text the step has.
    const ShapeStep* step = s.next_;
    if (step->format == format && step->op == ShapeStep::Op::literal) {
        s.next_ = step + 1;
        if (s.text_ == nullptr) return;
        output::TextBuffer& out = s.text_->buffer();
        try {
            if (step->inline_text) {
                // The zero padding makes a fixed-size copy safe.
                std::memcpy(out.reserve(ShapeStep::kInlineText), step->text, ShapeStep::kInlineText);
                out.commit(step->length);
            } else {
                out.append(format, step->length);
            }
        } catch (...) {
            out.fail(ENOMEM);
        }
        return;
    }
    va_list ap;
    va_start(ap, format);
    try {
        if (step->format == format) {
            s.next_ = step + 1;
            if (step->op == ShapeStep::Op::value) {
                s.value(*step, ap);
            } else {
                s.open_bytes(*step);
            }
        } else {
            s.call(format, ap);
        }
    } catch (...) {
        s.mode_ = Mode::off;
        s.next_ = &kNoStep;
        if (s.text_ != nullptr) s.text_->buffer().fail(ENOMEM);
    }
    va_end(ap);
}

const char* FieldStream::error(void* self) noexcept {
    const auto& s = *static_cast<FieldStream*>(self);
    return s.text_ != nullptr ? s.text_->stream()->error(s.text_->stream()->self) : "";
}

// What the step that write looked at did not match.
void FieldStream::call(const char* format, va_list ap) {
    switch (mode_) {
        case Mode::follow:
            if (in_bytes_ != InBytes::no) {
                follow_bytes(format, ap);
            } else {
                leave(format, ap);
            }
            break;
        case Mode::learn:
            learn(format, ap);
            break;
        case Mode::off:
            if (text_ != nullptr) text_->write_v(format, ap);
            break;
    }
}

void FieldStream::value(const ShapeStep& s, va_list ap) {
    if (text_ == nullptr) {
        read_value(s.conversion, ap, values_[s.field], bytes_, nullptr, nullptr);
        return;
    }
    output::TextBuffer& out = text_->buffer();
    char* p = out.reserve(output::kMaxNumberText);
    size_t size = 0;
    read_value(s.conversion, ap, values_[s.field], bytes_, p, &size);
    out.commit(size);
}

void FieldStream::open_bytes(const ShapeStep& s) {
    append(s.format, s.length);
    values_[s.field].offset = static_cast<uint32_t>(bytes_.size());
    bytes_field_ = s.field;
    in_bytes_ = InBytes::open;
    after_bytes_ = next_;
    next_ = &kNoStep;
}

// Inside a byte array: its bytes, the separators between them, and the
// shape's next step, which closes it.
void FieldStream::follow_bytes(const char* format, va_list ap) {
    if (format[0] == '%') {
        if (output::classify_format(format).kind != output::FormatKind::hhu ||
            (in_bytes_ != InBytes::open && in_bytes_ != InBytes::after_separator)) {
            leave(format, ap);
            return;
        }
        FieldValue byte;
        char text[output::kMaxNumberText];
        size_t size = 0;
        read_value(output::FormatKind::hhu, ap, byte, bytes_, text, &size);
        bytes_.push_back(static_cast<char>(byte.u));
        append(text, size);
        in_bytes_ = InBytes::after_byte;
        return;
    }
    if (in_bytes_ == InBytes::after_byte && is_separator(format)) {
        append(format, std::strlen(format));
        in_bytes_ = InBytes::after_separator;
        return;
    }
    // Not after a separator: that would leave a comma before the "]".
    if (in_bytes_ == InBytes::after_separator || after_bytes_->format != format) {
        leave(format, ap);
        return;
    }
    FieldValue& v = values_[bytes_field_];
    v.size = static_cast<uint32_t>(bytes_.size() - v.offset);
    in_bytes_ = InBytes::no;
    // The closing step is a literal, which may open the next array.
    const ShapeStep& closing = *after_bytes_;
    next_ = after_bytes_ + 1;
    if (closing.op == ShapeStep::Op::bytes) {
        open_bytes(closing);
    } else {
        append(format, closing.length);
    }
}

void FieldStream::learn(const char* format, va_list ap) {
    if (!learner_.fit()) {
        if (text_ != nullptr) text_->write_v(format, ap);
        return;
    }
    char text[output::kMaxNumberText];
    size_t size = 0;
    learner_.call(format, ap, text, &size);
    if (size > 0) {
        append(text, size);  // a conversion, whether or not it fits
    } else if (learner_.fit()) {
        append(format, std::strlen(format));  // a literal
    } else if (text_ != nullptr) {
        text_->write_v(format, ap);  // unfit before reading anything
    }
}

void FieldStream::leave(const char* format, va_list ap) {
    mode_ = Mode::off;
    next_ = &kNoStep;
    if (text_ != nullptr) text_->write_v(format, ap);
}

}  // namespace qm::json::records
