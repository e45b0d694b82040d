/*
 * Turns one record into a view of its fields, its JSON text, or both, by the route its form
 * allows. Fields read earlier are wrapped as they are, a live record runs its renderer through
 * FieldReader, and what has no shape is parsed from text. Live text goes through one buffer that
 * start_text empties first, so a new read invalidates the last view.
 */
#include "qm-json/records/record_reader.h"

#include <stdexcept>

namespace qm::json::records {

void RecordReader::start_text() {
    text_.clear();
    buffer_.drop_buffered();
}

std::string_view RecordReader::rendered() {
    // A text that fits the buffer is read where it was written.
    if (text_.empty()) return buffer_.buffered();
    // Part of the text already went to text_, so the rest must join it before the whole is
    // returned.
    buffer_.flush();
    return text_;
}

std::string_view RecordReader::render(const RecordJson& record) {
    start_text();
    record.write(stream_);
    return rendered();
}

const RecordView& RecordReader::read(const RecordJson& record, bool fields, bool text) {
    if (text && record.event() == nullptr && !record.has_text()) {
        // The sink said it would not read the text: the workers rendered none.
        throw std::logic_error("a record read as fields alone was asked for its text");
    }
    if (!fields) {
        if (!text) return clear();
        view_ = RecordView::text_only(record.event() != nullptr ? std::string_view(render(record))
                                                                : record.text());
        return view_;
    }
    if (const RecordShape* shape = record.shape()) {
        ++counts_.typed;
        view_ =
            RecordView(shape, shape->infos, record.values().data(), record.bytes(), record.text(), &lookups_);
        return view_;
    }
    if (record.event() == nullptr) {
        ++counts_.parsed;
        return view_ = parsed_.parse(record.text());
    }
    start_text();
    const RecordShape* shape = fields_.read(*record.event(), record.record(), text ? &stream_ : nullptr);
    if (shape != nullptr) {
        ++counts_.typed;
        view_ = RecordView(shape, shape->infos, fields_.values().data(), fields_.bytes(),
                           text ? rendered() : std::string_view(), &lookups_);
        return view_;
    }
    ++counts_.parsed;
    // Without text the field run wrote none, so the renderer runs a second time to give the parser
    // its input.
    return view_ = parsed_.parse(text ? rendered() : render(record));
}

}  // namespace qm::json::records
