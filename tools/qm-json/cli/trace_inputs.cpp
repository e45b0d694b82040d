/*
 * Turns command line names into a flat list of trace paths, and a single path into an open byte
 * source. expand_traces sorts each argument into folder, pattern or plain name and appends to the
 * shared list. A plain name that does not exist passes through unchanged, so it is open_input that
 * reports it. Both return nullopt on success and an exit status after saying what failed.
 */
#include "qm-json/cli/trace_inputs.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qm-json/cli/exit_codes.h"
#include "qm-json/cli/messages.h"

namespace qm::json::cli {

namespace {

bool ends_with(const std::string& s, std::string_view tail) {
    // The size test comes first because the subtraction would wrap for a short s. For "a.qmtb" and
    // ".qmtb", 6 - 5 compares from position 1.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::optional<int> folder_traces(const std::string& folder, std::vector<std::string>& paths) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return fail(kExitNoInput, "cannot open " + folder + ": " + std::strerror(errno));
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The leading dot test drops hidden files as well as "." and "..".
        if (name.empty() || name[0] == '.' || !ends_with(name, ".qmtb")) continue;
        const std::string path = folder + (ends_with(folder, "/") ? "" : "/") + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(path);
    }
    ::closedir(dir);
    if (found.empty()) return fail(kExitNoInput, "no trace (*.qmtb) in " + folder);
    // readdir promises no order. Only this folder's names are sorted, so the order of the
    // arguments stands.
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
    return std::nullopt;
}

std::optional<int> pattern_traces(const std::string& pattern, std::vector<std::string>& paths) {
    glob_t g{};
    const int rc = ::glob(pattern.c_str(), 0, nullptr, &g);
    if (rc == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) paths.emplace_back(g.gl_pathv[i]);  // in name order
    }
    ::globfree(&g);
    if (rc != 0) return fail(kExitNoInput, "no trace matches " + pattern);
    return std::nullopt;
}

}  // namespace

std::optional<int> open_input(const std::string& path, size_t index, Input& in) {
    in.from_stdin = path.empty() || path == "-";
    in.name = in.from_stdin ? "<stdin>" : path;
    in.file.index = index;
    in.file.name = in.name;
    in.file.path = in.from_stdin ? "-" : path;
    if (in.from_stdin) {
        in.bytes = std::make_unique<trace::FdInput>(STDIN_FILENO);
        return std::nullopt;
    }
    // A file that opens but cannot be mapped, such as a pipe, is streamed from the descriptor that
    // in.mapped holds. Input declares mapped before bytes, so bytes is destroyed first.
    if (in.mapped.open(path)) {
        in.bytes = std::make_unique<trace::MappedInput>(in.mapped);
    } else if (in.mapped.not_mappable()) {
        in.bytes = std::make_unique<trace::FdInput>(in.mapped.fd());
    } else {
        return fail(kExitNoInput, "cannot open " + path + ": " + in.mapped.error());
    }
    // A failure here only leaves resolved unset. With a null buffer realpath allocates the result,
    // hence the free.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        in.file.resolved = real;
        std::free(real);
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the size is that of the file being read. For a
    // pipe st_size means nothing and is not taken.
    if (::fstat(in.mapped.fd(), &st) == 0 && S_ISREG(st.st_mode))
        in.file.size = static_cast<uint64_t>(st.st_size);
    return std::nullopt;
}

std::optional<int> expand_traces(const std::vector<std::string>& args, std::vector<std::string>& paths,
                                 bool* many) {
    *many = args.size() > 1;
    for (const std::string& arg : args) {
        struct stat st {};
        // Existence is tested before pattern characters, so an existing file named "a[1].qmtb" is
        // taken literally.
        const bool exists = !arg.empty() && arg != "-" && ::stat(arg.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            *many = true;
            if (const auto failed = folder_traces(arg, paths)) return failed;
        } else if (!exists && arg.find_first_of("*?[") != std::string::npos) {
            *many = true;
            if (const auto failed = pattern_traces(arg, paths)) return failed;
        } else {
            paths.push_back(arg);
        }
    }
    return std::nullopt;
}

}  // namespace qm::json::cli
