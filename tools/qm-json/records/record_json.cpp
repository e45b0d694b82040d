#include "qm-json/records/record_json.h"

#include <cerrno>

namespace qm::json::records {

void RecordJson::write(output::FastStream& stream) const {
    const OutputStream_t* out = stream.stream();
    if (event_ != nullptr) {
        event_->to_json(record_, out);
    } else if (has_text_) {
        // JSON text holds no NUL byte, so a counted string passes whole.
        out->write(out->self, "%.*s", static_cast<int>(text_.size()), text_.data());
    } else {
        // A sink asked for fields alone and then for the text.
        stream.buffer().fail(EINVAL);
    }
}

}  // namespace qm::json::records
