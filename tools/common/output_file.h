// Where a tool's -o goes, without losing data. A regular file (or a name not
// yet taken) is written to a temporary file in the same folder and renamed
// over the target only by commit, so that a failed or interrupted run leaves
// an existing target as it was; the temporary is removed on discard, on
// destruction and when SIGINT, SIGTERM, SIGHUP, SIGPIPE (standard error
// into a closed pipe), SIGXFSZ or SIGABRT end the process. A target that is
// no regular file (a device, a FIFO) is written directly, and "" or "-" is
// standard output. A symbolic link is followed: the file it names is
// replaced, the link stays.
//
// The temporary is ".<target>.qm-XXXXXX" (the target's name cut short where
// the folder's name limit needs it), and the run holds a lock on it. A
// temporary of that pattern for the same target, owned by this user, a
// regular file and locked by no one, was left by a run that could not clean
// up (SIGKILL, a power cut): open removes it, with what belongs to it
// (".<target>.qm-XXXXXX.side", "...-journal").
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qm::tools {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // False with error() "cannot create <target>: <reason>".
    bool open(const std::string& target);

    int fd() const { return fd_; }
    // A stdio stream over fd(), made on first use and closed by commit.
    std::FILE* stream();

    // Completes the output: flushes the stream, and for a temporary syncs it
    // and renames it over the target. False with error() "cannot write
    // <target>: <reason>", to which a temporary adds what became of the
    // target (as discard says it); the temporary is then removed.
    bool commit();
    // Gives the output up: a temporary is removed, the target left as it was.
    // Returns what became of the target, for the message ("out.json is left
    // as it was", "out.json is not created"), or "" for direct output.
    std::string discard();

    // The target as given, or "standard output".
    const std::string& name() const { return name_; }
    // The file being written: the temporary, or the target itself when it is
    // written directly; "" for standard output. For a writer that opens the
    // file by its name (SQLite).
    const std::string& path() const { return temporary_.empty() ? target_ : temporary_; }
    // Another file that belongs to the output while it is written (a second
    // database): removed with the temporary, by commit, discard or a signal.
    void remove_with(const std::string& path);
    // The path of the nth file (from 1) that belongs to a temporary while it
    // is written (a database's parts): "<temporary>.<n>", removed with the
    // temporary by commit, discard or a signal. Only for a temporary.
    std::string companion(size_t n);
    const std::string& error() const { return error_; }
    // What open removed as left by an earlier run, for the tool to say.
    const std::vector<std::string>& leftovers_removed() const { return leftovers_removed_; }

  private:
    bool fail(const std::string& what, int err);
    void close_quietly();
    void remove_companion();
    bool create_temporary(const std::string& folder, const std::string& prefix, mode_t mode);
    void remove_leftovers(const std::string& folder, const std::string& prefix);

    std::string name_ = "standard output";
    std::string target_;     // what rename replaces (links followed)
    std::string temporary_;  // empty for direct output
    std::string companion_;  // what remove_with named
    size_t companions_ = 0;  // companion(n) named up to n
    bool target_existed_ = false;
    int fd_ = -1;
    bool owns_fd_ = false;
    std::FILE* stream_ = nullptr;
    std::string error_;
    std::vector<std::string> leftovers_removed_;
};

}  // namespace qm::tools
