/*
 * Chains two phases behind one data-source interface: next() steps through the bindings, then sets
 * passed_on_ for good, and later calls go to then_.
 */
#include "qm-json/engine/parallel/bindings_first_source.h"

namespace qm::json::engine {

bool BindingsFirstSource::next(void* self) {
    auto& s = *static_cast<BindingsFirstSource*>(self);
    if (!s.passed_on_) {
        if (s.announced_ < s.bindings_.size()) {
            ++s.announced_;
            return true;
        }
        // Falls through to then_ in the same call, since returning false here would look like the
        // end of the data.
        s.passed_on_ = true;
    }
    return s.then_.next(s.then_.self);
}

bool BindingsFirstSource::get_id(void* self, EventId_t* id) {
    auto& s = *static_cast<BindingsFirstSource*>(self);
    if (s.passed_on_) return s.then_.get_id(s.then_.self, id);
    if (s.announced_ == 0) return false;
    // After the first next() announced_ is 1, and the current item is bindings_[0].
    const auto& [number, name] = s.bindings_[s.announced_ - 1];
    id->id = number;
    id->name = name.c_str();
    id->name_size = name.size();
    return true;
}

bool BindingsFirstSource::get_data(void* self, EventData_t* data) {
    auto& s = *static_cast<BindingsFirstSource*>(self);
    return s.passed_on_ && s.then_.get_data(s.then_.self, data);
}

void BindingsFirstSource::free_source(void* self) {
    auto& s = *static_cast<BindingsFirstSource*>(self);
    s.then_.free(s.then_.self);
}

}  // namespace qm::json::engine
