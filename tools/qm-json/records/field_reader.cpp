/*
 * Runs an event's renderer into the field stream, following the shape last learnt for that event
 * and learning another when the calls leave it.
 */
#include "qm-json/records/field_reader.h"

namespace qm::json::records {

namespace {

// Each thread has its own pointer, which does not own the reader: it must be reset before that
// reader goes.
thread_local FieldReader* shared_reader = nullptr;

}  // namespace

void FieldReader::share_on_this_thread(FieldReader* shared) { shared_reader = shared; }

FieldReader* FieldReader::shared_on_this_thread() { return shared_reader; }

const RecordShape* FieldReader::read(const ConsumerTraceEvent_t& event, const void* record,
                                     output::FastStream* text) {
    Known& k = known(&event);
    if (k.shape != nullptr) {
        stream_.start(k.shape, text);
        event.to_json(record, stream_.stream());
        if (stream_.finish()) {
            ++counts_.followed;
            return k.shape;
        }
        // The text is whole: a second run only learns.
        return learn(k, event, record, nullptr);
    }
    return learn(k, event, record, text);
}

const RecordShape* FieldReader::learn(Known& k, const ConsumerTraceEvent_t& event, const void* record,
                                      output::FastStream* text) {
    // Since read tries k.shape first, an event at the limit still has its matching records
    // followed; only the others end here. With text null the renderer is not run again.
    if (k.shapes >= kMaxShapes || k.unfit >= kMaxUnfit) {
        if (text != nullptr) event.to_json(record, text->stream());
        ++counts_.unfit;
        return nullptr;
    }
    stream_.start(nullptr, text);
    event.to_json(record, stream_.stream());
    if (!stream_.finish()) {
        ++k.unfit;
        ++counts_.unfit;
        return nullptr;
    }
    if (library_ != nullptr) {
        k.shape = library_->keep(&event, stream_.learned());
    } else {
        // Held by pointer, so shapes handed out earlier stay put when the vector grows.
        shapes_.push_back(stream_.learned());
        k.shape = shapes_.back().get();
    }
    ++k.shapes;
    ++counts_.learnt;
    return k.shape;
}

}  // namespace qm::json::records
