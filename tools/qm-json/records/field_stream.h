// The output stream a record's renderer writes through when the record's
// fields are wanted: it follows the record's shape call by call, comparing
// each format's address with the step it expects and keeping the values of
// the conversions, or learns the shape from the calls when there is none
// yet. It can write the record's JSON text at the same time, byte for byte
// what the fast stream writes; once the calls leave the shape, the rest of
// the text is the fast stream's and the fields must come from the text.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "qm-json/output/fast_stream.h"
#include "qm-json/records/record_shape.h"
#include "quillmark/output_stream.h"

namespace qm::json::records {

class FieldStream {
  public:
    explicit FieldStream(const output::ReadOnlySegments* segments);
    FieldStream(const FieldStream&) = delete;
    FieldStream& operator=(const FieldStream&) = delete;

    const OutputStream_t* stream() const { return &stream_; }

    // Before a record's renderer runs: follow shape, or learn one when it is
    // null; text, when not null, receives the record's JSON text too.
    void start(const RecordShape* shape, output::FastStream* text);
    // After it ran: true when the calls followed the shape (or made one);
    // values() and bytes() then hold the record's fields.
    bool finish();
    // The shape learnt by the last record, after a finish() that was true.
    std::unique_ptr<RecordShape> learned() { return std::move(learned_); }

    const std::vector<FieldValue>& values() const { return values_; }
    const std::string& bytes() const { return bytes_; }

  private:
    enum class Mode : uint8_t { follow, learn, off };
    enum class InBytes : uint8_t { no, open, after_byte, after_separator };

    static void write(void* self, const char* format, ...) noexcept QM_PRINTF_LIKE(2, 3);
    static const char* error(void* self) noexcept;
    static void free_stream(void*) noexcept {}

    void call(const char* format, va_list ap);
    void follow_bytes(const char* format, va_list ap);
    void value(const ShapeStep& s, va_list ap);
    void open_bytes(const ShapeStep& s);
    void learn(const char* format, va_list ap);
    // The calls left the shape: the rest is text only.
    void leave(const char* format, va_list ap);
    void append(const char* text, size_t size) {
        if (text_ != nullptr) text_->buffer().append(text, size);
    }

    ShapeLearner learner_;
    Mode mode_ = Mode::off;
    const RecordShape* shape_ = nullptr;
    // The step the next call should match; a step with a null format while
    // the calls are not simply followed (learning, inside a byte array, off).
    const ShapeStep* next_;
    const ShapeStep* after_bytes_ = nullptr;  // the step that closes the byte array
    InBytes in_bytes_ = InBytes::no;
    uint32_t bytes_field_ = 0;
    output::FastStream* text_ = nullptr;
    std::vector<FieldValue> values_;
    std::string bytes_;
    std::unique_ptr<RecordShape> learned_;
    OutputStream_t stream_;
};

}  // namespace qm::json::records
