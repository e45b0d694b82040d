// A decoded record as a sink receives it: through its plug-in's renderer
// (live, during the sink call only), as JSON text rendered earlier, or as
// fields read earlier through the record's shape (on another thread), with
// the JSON text when that was rendered too.
#pragma once

#include <span>
#include <string_view>

#include "qm-json/output/fast_stream.h"
#include "qm-json/records/record_fields.h"
#include "quillmark/consumer_trace_event.h"

namespace qm::json::records {

struct RecordShape;

// What a sink reads of each decoded record, so that work done ahead of it
// (on other threads) prepares just that.
struct RecordNeeds {
    // A change the sink makes to every record text it reads, such as the
    // chrome export's quoting of integers a double cannot hold: the result,
    // in scratch or the text itself. On several threads the workers make it
    // to records read through their shapes, which then arrive rewritten.
    using Rewrite = std::string_view (*)(std::string_view text, std::string& scratch);

    bool fields = true;
    bool text = true;
    Rewrite rewrite = nullptr;
};

class RecordJson {
  public:
    RecordJson(const ConsumerTraceEvent_t& event, void* record) : event_(&event), record_(record) {}
    explicit RecordJson(std::string_view text) : text_(text), has_text_(true) {}
    // Fields that follow shape; text only when has_text.
    // rewritten: the text already had the sink's rewrite made.
    RecordJson(const RecordShape& shape, std::span<const FieldValue> values, std::string_view bytes,
               std::string_view text, bool has_text, bool rewritten = false)
        : shape_(&shape),
          values_(values),
          bytes_(bytes),
          text_(text),
          has_text_(has_text),
          rewritten_(rewritten) {}

    // The record's JSON text through stream. A record read as fields alone
    // has none: the stream's buffer then fails, loudly.
    void write(output::FastStream& stream) const;
    // The text rendered earlier, or null for a record that renders itself
    // (or was read as fields alone).
    const std::string_view* rendered() const { return event_ == nullptr && has_text_ ? &text_ : nullptr; }

    // Live: the descriptor and the record, else null.
    const ConsumerTraceEvent_t* event() const { return event_; }
    const void* record() const { return record_; }
    // Read earlier: the shape its fields follow, else null.
    const RecordShape* shape() const { return shape_; }
    std::span<const FieldValue> values() const { return values_; }
    std::string_view bytes() const { return bytes_; }
    bool has_text() const { return has_text_; }
    bool rewritten() const { return rewritten_; }
    std::string_view text() const { return text_; }

  private:
    const ConsumerTraceEvent_t* event_ = nullptr;
    void* record_ = nullptr;
    const RecordShape* shape_ = nullptr;
    std::span<const FieldValue> values_;
    std::string_view bytes_;
    std::string_view text_;
    bool has_text_ = false;
    bool rewritten_ = false;
};

}  // namespace qm::json::records
