// One iterator from the plug-ins over one data source, with the host's logger
// installed for its whole life. The destructor frees the iterator and then
// removes the logger, so no library message outlives the session.
#pragma once

#include "qm-json/engine/host_logger.h"
#include "qm-json/engine/plugin_set.h"
#include "quillmark/buffer/data_source.h"
#include "quillmark/event_iterator.h"

namespace qm::json::engine {

class IteratorSession {
  public:
    // Creates the iterator and registers every plug-in's events with it.
    IteratorSession(const PluginSet& plugins, const IBufferDataSource_t& source, HostLogger& logger);
    IteratorSession(const IteratorSession&) = delete;
    IteratorSession& operator=(const IteratorSession&) = delete;
    ~IteratorSession();

    // False when the runtime could not create an iterator (out of memory).
    bool usable() const { return it_.self != nullptr; }
    EventIterator_t& iterator() { return it_; }

  private:
    const PluginSet& plugins_;
    HostLogger& logger_;
    EventIterator_t it_{};
};

}  // namespace qm::json::engine
