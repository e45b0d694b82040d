// What a sink that looks into records holds: for each decoded record, its
// fields and, when asked, its JSON text. A live record's fields come from
// its renderer's calls (FieldReader), in the same run that writes the text;
// a record that fits no shape, or that arrives as text, is parsed.
#pragma once

#include <string>

#include "qm-json/output/fast_stream.h"
#include "qm-json/output/text_buffer.h"
#include "qm-json/records/field_reader.h"
#include "qm-json/records/parsed_record.h"
#include "qm-json/records/record_json.h"
#include "qm-json/records/record_view.h"

namespace qm::json::records {

class RecordReader {
  public:
    explicit RecordReader(const output::ReadOnlySegments* segments = &output::ReadOnlySegments::of_plugins())
        : buffer_(output::TextBuffer::to_string(&text_)),
          stream_(buffer_),
          own_fields_(segments),
          fields_(FieldReader::shared_on_this_thread() != nullptr ? *FieldReader::shared_on_this_thread()
                                                                  : own_fields_) {}
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // The record's fields when fields is set (else a view without any),
    // with its JSON text when text is set; valid until the next call.
    const RecordView& read(const RecordJson& record, bool fields, bool text);
    // No record: lookups find nothing.
    const RecordView& clear() {
        view_ = RecordView();
        return view_;
    }
    const RecordView& view() const { return view_; }

    // For a text of the sink's own making (an occurrence without a record).
    std::string& scratch() { return scratch_; }

    struct Counts {
        uint64_t typed = 0;   // records whose fields came from stream calls
        uint64_t parsed = 0;  // records whose fields came from their text
    };
    const Counts& counts() const { return counts_; }
    const FieldReader& field_reader() const { return fields_; }

  private:
    void start_text();
    std::string_view rendered();
    std::string_view render(const RecordJson& record);

    std::string text_;  // before buffer_, which appends to it
    output::TextBuffer buffer_;
    output::FastStream stream_;
    FieldReader own_fields_;
    FieldReader& fields_;
    ParsedRecord parsed_;
    RecordView view_;
    LookupCache lookups_;
    std::string scratch_;
    Counts counts_;
};

}  // namespace qm::json::records
