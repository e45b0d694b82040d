/*
 * Opens plug-in libraries with dlopen and collects the entry points the engine calls. Every
 * plug-in comes in through load(), which adds to the handles, paths and register functions
 * together or, on failure, leaves them alone and sets error_. The function pointers are usable
 * only while the handles stay open, which is until the destructor runs.
 */
#include "qm-json/engine/plugin_set.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "qm-json/output/readonly_segments.h"

#ifndef QM_PLUGIN_FILE_NAME
#define QM_PLUGIN_FILE_NAME "libcastrelay_receiver_trace_consume_buffer.so"
#endif
// Colon-separated directories, relative to the executable's own directory.
#ifndef QM_PLUGIN_SEARCH_DIRS
#define QM_PLUGIN_SEARCH_DIRS "../lib"
#endif

namespace qm::json::engine {

// Closes in reverse order of loading. Each object is taken out of the segment list while its
// handle is still open, so the list never names unmapped memory.
PluginSet::~PluginSet() {
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
        output::ReadOnlySegments::of_plugins().remove_object(*it);
        ::dlclose(*it);
    }
}

bool PluginSet::load(const std::string& path) {
    // RTLD_NOW makes an unresolved function fail here, not in the middle of a conversion.
    // RTLD_LOCAL keeps equal symbol names in several plug-ins apart; each is looked up through its
    // own handle.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error_ = "cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    auto reg = reinterpret_cast<RegisterFn>(::dlsym(handle, QM_REGISTER_EVENTS_SYMBOL));
    if (reg == nullptr) {
        error_ = "plug-in " + path + " has no " QM_REGISTER_EVENTS_SYMBOL;
        ::dlclose(handle);
        return false;
    }
    handles_.push_back(handle);
    // The loader's own record says where a bare file name was found.
    link_map* map = nullptr;
    paths_.push_back(::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name[0] != '\0'
                         ? std::string(map->l_name)
                         : path);
    register_.push_back(reg);
    // The output stream caches what it learns about the formats found there.
    output::ReadOnlySegments::of_plugins().add_object(handle);
    // The first plug-in that exports the iterator's create function supplies the logger setter as
    // well, so both come from one library. The setter may still be null.
    if (create_ == nullptr) {
        create_ = reinterpret_cast<CreateFn>(::dlsym(handle, "qm_buffer_iterator_create"));
        if (create_ != nullptr) {
            set_logger_ = reinterpret_cast<SetLoggerFn>(::dlsym(handle, "qm_set_logger"));
        }
    }
    return true;
}

bool PluginSet::load_default() {
    const std::string dir = executable_dir();
    std::string dirs = QM_PLUGIN_SEARCH_DIRS;
    if (!dir.empty()) {
        size_t start = 0;
        while (start <= dirs.size()) {
            // The last entry has no colon after it, so npos is cut down to the length. For
            // "../lib:plugins", 14 characters, the entries are 0 to 6 and 7 to 14; start then
            // becomes 15 and the loop ends.
            const size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::filesystem::path candidate =
                std::filesystem::path(dir) / dirs.substr(start, end - start) / QM_PLUGIN_FILE_NAME;
            std::error_code ec;
            // The first file that exists decides: if it fails to load, later directories are not
            // tried.
            if (std::filesystem::exists(candidate, ec)) return load(candidate.lexically_normal());
            start = end + 1;
        }
    }
    // A name without a slash leaves the search to the dynamic loader's own paths.
    return load(QM_PLUGIN_FILE_NAME);
}

void PluginSet::register_all(void* iterator, const char* iterator_type) const {
    for (const RegisterFn reg : register_) reg(iterator, iterator_type);
}

std::vector<std::string> PluginSet::timeline_descriptions() const {
    std::vector<std::string> found;
    for (const std::string& path : paths_) {
        std::filesystem::path candidate(path);
        // Only the last extension is replaced: libx.so gives libx.timeline.json, but libx.so.1
        // gives libx.so.timeline.json.
        candidate.replace_extension(".timeline.json");
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) found.push_back(candidate.string());
    }
    return found;
}

std::string executable_dir() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for it. An empty result makes
    // load_default skip the search directories.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return std::filesystem::path(buf).parent_path();
}

}  // namespace qm::json::engine
