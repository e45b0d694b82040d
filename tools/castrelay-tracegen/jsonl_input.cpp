/*
 * Reads the input in blocks of up to 64 KiB, appends them to the caller's text and checks the
 * length of the line under way after each block, so an overlong line is held to at most one block
 * beyond the limit. The outcome is kept in result and err until the descriptor is closed, and the
 * message for a failed read is made last.
 */
#include "castrelay-tracegen/jsonl_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace castrelay::tracegen {

JsonlRead read_jsonl(const std::string& path, size_t max_line, std::string* text, std::string* error) {
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string name = from_stdin ? "standard input" : path;
    if (fd < 0) {
        *error = "cannot open " + name + ": " + std::strerror(errno);
        return JsonlRead::unreadable;
    }
    struct stat st {};
    // A directory can be opened for reading, so it is turned away here with EISDIR.
    int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    JsonlRead result = err == 0 ? JsonlRead::ok : JsonlRead::unreadable;
    size_t line = 1, line_start = 0;
    char buf[64 * 1024];
    while (result == JsonlRead::ok) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            // Kept apart from errno, which the close below may overwrite.
            err = errno;
            result = JsonlRead::unreadable;
            break;
        }
        const size_t from = text->size();
        text->append(buf, static_cast<size_t>(got));
        for (size_t i = from; i < text->size(); ++i) {
            if ((*text)[i] != '\n') continue;
            // Stops with line and line_start still at the overlong line, so that the check below
            // reports that one. The newline does not count towards the length.
            if (i - line_start > max_line) break;
            ++line;
            line_start = i + 1;
        }
        // The line under way, once it is too long, whether it ends here or not.
        const size_t end = text->find('\n', line_start);
        if ((end == std::string::npos ? text->size() : end) - line_start > max_line) {
            *error = "line " + std::to_string(line) + " is longer than " + std::to_string(max_line) +
                     " bytes, the most a line may hold";
            result = JsonlRead::line_too_long;
        }
    }
    if (!from_stdin) ::close(fd);
    if (result == JsonlRead::unreadable) *error = "cannot read " + name + ": " + std::strerror(err);
    return result;
}

}  // namespace castrelay::tracegen
