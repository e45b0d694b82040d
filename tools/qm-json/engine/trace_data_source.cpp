/*
 * Static callbacks let an iterator pull records from a trace reader through a C table. next reads
 * one record into record_; get_id and get_data then each answer only for their own kind, so the
 * one that returns true tells what was read. Payload pointers lead into record_ and hold only
 * until the following next.
 */
#include "qm-json/engine/trace_data_source.h"

namespace qm::json::engine {

bool TraceDataSource::next(void* self) noexcept {
    auto& s = *static_cast<TraceDataSource*>(self);
    try {
        s.have_record_ = s.reader_.next(s.record_) == trace::ReadStatus::record;
    } catch (...) {
        s.have_record_ = false;
        s.reader_.abandon("out of memory");
    }
    return s.have_record_;
}

bool TraceDataSource::get_id(void* self, EventId_t* id) noexcept {
    auto& s = *static_cast<TraceDataSource*>(self);
    if (!s.have_record_ || s.record_.kind != trace::RecordKind::id) return false;
    const std::string* name = nullptr;
    try {
        // For a repeated name emplace returns the element already stored. The pointer must lead
        // into names_, since the next read may overwrite record_.name.
        name = &*s.names_.emplace(s.record_.name).first;
    } catch (...) {
        // Passed over as neither kind; the next call of next ends the reading.
        s.reader_.abandon("out of memory keeping an event name");
        return false;
    }
    id->id = s.record_.id;
    id->name = name->c_str();
    id->name_size = name->size();
    return true;
}

bool TraceDataSource::get_data(void* self, EventData_t* data) noexcept {
    auto& s = *static_cast<TraceDataSource*>(self);
    if (!s.have_record_ || s.record_.kind != trace::RecordKind::event) return false;
    data->id = s.record_.id;
    data->timestamp = s.record_.timestamp;
    data->data = s.record_.payload.data();
    data->size = s.record_.payload.size();
    return true;
}

void TraceDataSource::free_source(void*) noexcept {}

}  // namespace qm::json::engine
