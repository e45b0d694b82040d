// Plug-ins loaded with dlopen. Each one's quillmark_register_events is called
// with the same iterator. The iterator itself (qm_buffer_iterator_create) and
// the logger switch come from the first plug-in that carries the runtime.
#pragma once

#include <string>
#include <vector>

#include "quillmark/buffer/data_source.h"
#include "quillmark/event_iterator.h"
#include "quillmark/logger.h"
#include "quillmark/plugin.h"

namespace qm::json::engine {

class PluginSet {
  public:
    using RegisterFn = RegisterEventsFn_t;
    using CreateFn = void (*)(const IBufferDataSource_t* ds, EventIterator_t* output);
    using SetLoggerFn = void (*)(ILogger_t* logger);

    PluginSet() = default;
    PluginSet(const PluginSet&) = delete;
    PluginSet& operator=(const PluginSet&) = delete;
    ~PluginSet();

    // Loads one plug-in; false with error() set.
    bool load(const std::string& path);
    // Loads the castrelay library: installed beside this executable, in the
    // build tree, then wherever the dynamic loader finds it.
    bool load_default();

    // True when some plug-in supplies qm_buffer_iterator_create.
    bool has_runtime() const { return create_ != nullptr; }
    void create_iterator(const IBufferDataSource_t* ds, EventIterator_t* out) const { create_(ds, out); }
    // Whether the runtime lets the host install its logger.
    bool can_set_logger() const { return set_logger_ != nullptr; }
    void set_logger(ILogger_t* logger) const {
        if (set_logger_ != nullptr && !pinned_) set_logger_(logger);
    }
    // Installs logger until unpin_logger: set_logger changes nothing in
    // between, so that conversions on several threads at once share it (each
    // thread captures its own messages).
    void pin_logger(ILogger_t* logger) {
        set_logger(logger);
        pinned_ = true;
    }
    void unpin_logger() {
        pinned_ = false;
        set_logger(nullptr);
    }
    void register_all(void* iterator, const char* iterator_type) const;

    const std::string& error() const { return error_; }
    // Plug-ins loaded.
    size_t size() const { return paths_.size(); }
    // Where each was loaded from.
    const std::vector<std::string>& paths() const { return paths_; }

    // The timeline descriptions shipped beside the loaded plug-ins: for
    // "dir/libname.so", "dir/libname.timeline.json", where it exists.
    std::vector<std::string> timeline_descriptions() const;

  private:
    std::vector<void*> handles_;
    std::vector<std::string> paths_;  // where each plug-in was loaded from
    std::vector<RegisterFn> register_;
    CreateFn create_ = nullptr;
    SetLoggerFn set_logger_ = nullptr;
    bool pinned_ = false;  // set before the threads that read it start
    std::string error_;
};

// The directory holding the running executable, or empty.
std::string executable_dir();

}  // namespace qm::json::engine
