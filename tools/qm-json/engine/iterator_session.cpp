/*
 * Ties the logger's installation to the iterator's life: it is set first, so that messages from
 * creation and registration reach it.
 */
#include "qm-json/engine/iterator_session.h"

namespace qm::json::engine {

IteratorSession::IteratorSession(const PluginSet& plugins, const IBufferDataSource_t& source,
                                 HostLogger& logger)
    : plugins_(plugins), logger_(logger) {
    plugins_.set_logger(logger_.logger());
    plugins_.create_iterator(&source, &it_);
    // An iterator without state still answers every call harmlessly.
    plugins_.register_all(it_.self, it_.iterator_type(it_.self));
}

IteratorSession::~IteratorSession() {
    it_.free(it_.self);
    plugins_.set_logger(nullptr);
    // Comes last so that the held-back count includes anything logged during the free.
    logger_.finish();
}

}  // namespace qm::json::engine
