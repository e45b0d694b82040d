#include "common/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace qm::tools {

namespace {

// SIGPIPE: standard error into a pipe whose reader has gone. SIGXFSZ: the
// file size limit. SIGABRT: an abort.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGABRT};

// Temporaries to remove when a signal ends the process, each with its
// numbered companions ("<path>.1" ...). Plain arrays: the handler may touch
// nothing else.
constexpr int kSlots = 16;
constexpr size_t kPathSize = 4096;
char s_paths[kSlots][kPathSize];
volatile sig_atomic_t s_taken[kSlots];
volatile sig_atomic_t s_companions[kSlots];
char s_companion_path[kPathSize + 24];
// Outputs are opened and given up on several threads at once; the handler
// reads the slots without it.
std::mutex s_slots;

// path + "." + n into out, with what a signal handler may call.
void numbered(const char* path, size_t n, char* out) {
    size_t at = 0;
    while (path[at] != '\0') {
        out[at] = path[at];
        ++at;
    }
    out[at++] = '.';
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) out[at++] = digits[--count];
    out[at] = '\0';
}

void remove_temporaries(int signal_number) {
    for (int i = 0; i < kSlots; ++i) {
        if (!s_taken[i]) continue;
        ::unlink(s_paths[i]);
        for (sig_atomic_t n = 1; n <= s_companions[i]; ++n) {
            numbered(s_paths[i], static_cast<size_t>(n), s_companion_path);
            ::unlink(s_companion_path);
        }
    }
    // The disposition is back to the default (SA_RESETHAND): the signal,
    // delivered once this returns, ends the process as it would have.
    ::raise(signal_number);
}

// Holds the ending signals back while a temporary is made and remembered:
// one that arrives in between then removes it too.
class EndingSignalsHeld {
  public:
    EndingSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int sig : kEndingSignals) sigaddset(&held, sig);
        ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

  private:
    sigset_t before_;
};

void install_handlers_once() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;  // keep an ignore
        struct sigaction action {};
        action.sa_handler = remove_temporaries;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

int remember(const std::string& path) {
    if (path.size() >= kPathSize) return -1;
    std::lock_guard lock(s_slots);
    for (int i = 0; i < kSlots; ++i) {
        if (!s_taken[i]) {
            std::memcpy(s_paths[i], path.c_str(), path.size() + 1);
            s_companions[i] = 0;
            s_taken[i] = 1;
            return i;
        }
    }
    return -1;
}

void count_companions(const std::string& path, size_t count) {
    std::lock_guard lock(s_slots);
    for (int i = 0; i < kSlots; ++i) {
        if (s_taken[i] && path == s_paths[i]) s_companions[i] = static_cast<sig_atomic_t>(count);
    }
}

void forget(const std::string& path) {
    std::lock_guard lock(s_slots);
    for (int i = 0; i < kSlots; ++i) {
        if (s_taken[i] && path == s_paths[i]) s_taken[i] = 0;
    }
}

mode_t default_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary's name: "." + the target's name + ".qm-" + six letters or
// digits of mkostemp's. What a companion adds to it ("-journal" of ".side")
// is kept within the folder's name limit too.
constexpr std::string_view kMarker = ".qm-";
constexpr size_t kRandom = 6;
constexpr size_t kCompanionRoom = 16;

std::string temporary_prefix(const std::string& folder, const std::string& base) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : 255;
    const size_t fixed = 1 + kMarker.size() + kRandom + kCompanionRoom;
    const size_t keep = name_max > fixed ? std::min(base.size(), name_max - fixed) : 0;
    std::string prefix(1, '.');
    prefix.append(base, 0, keep).append(kMarker);
    return prefix;
}

bool is_temporary_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kRandom || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Removes folder/name when it is a regular file of this user's that the
// same name still names and, when `unlocked`, that no process holds locked
// (the lock is taken while the file is removed, so that a run that has just
// made it sees it gone once it holds the lock).
bool remove_if_ours(int folder, const std::string& name, bool unlocked) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {
    }, now{};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      (!unlocked || ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
                      ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    const bool removed = ours && ::unlinkat(folder, name.c_str(), 0) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

void OutputFile::remove_leftovers(const std::string& folder, const std::string& prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;  // then mkostemp says why, if it matters
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::string_view(e->d_name).starts_with(prefix)) names.emplace_back(e->d_name);
    }
    const int fd = ::dirfd(dir);
    std::vector<std::string> stale;
    for (const std::string& name : names) {
        if (is_temporary_name(name, prefix) && remove_if_ours(fd, name, true)) stale.push_back(name);
    }
    // What belonged to a stale temporary: the database's second file, its
    // journal.
    std::vector<std::string> companions;
    for (const std::string& name : names) {
        for (const std::string& stem : stale) {
            const bool companion = name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
                                   (name[stem.size()] == '.' || name[stem.size()] == '-');
            if (companion && remove_if_ours(fd, name, false)) companions.push_back(name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : stale) leftovers_removed_.push_back(folder + "/" + name);
    for (const std::string& name : companions) leftovers_removed_.push_back(folder + "/" + name);
}

bool OutputFile::create_temporary(const std::string& folder, const std::string& prefix, mode_t mode) {
    // Another run clearing leftovers may take the temporary between its
    // creation and its lock: then it is gone once the lock is held, and
    // another is made.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = folder + "/" + prefix + std::string(kRandom, 'X');
        int fd = -1;
        int err = 0;
        {
            const EndingSignalsHeld held;
            fd = ::mkostemp(temporary.data(), O_CLOEXEC);
            if (fd >= 0) {
                remember(temporary);
            } else {
                err = errno;
            }
        }
        if (fd < 0) return fail("cannot create", err);
        // Held until the descriptor closes, however the process ends. A
        // folder without locks leaves it unlocked, and never stale.
        struct stat st {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0) {
            forget(temporary);
            ::close(fd);
            continue;
        }
        fd_ = fd;
        temporary_ = temporary;
        owns_fd_ = true;
        ::fchmod(fd_, mode);  // the target's mode, or what a new file gets
        return true;
    }
    return fail("cannot create", EEXIST);
}

OutputFile::~OutputFile() {
    if (!temporary_.empty()) {
        discard();
    } else {
        close_quietly();
    }
    remove_companion();
}

void OutputFile::remove_with(const std::string& path) {
    remove_companion();
    install_handlers_once();
    companion_ = path;
    remember(companion_);
}

std::string OutputFile::companion(size_t n) {
    if (n > companions_) {
        companions_ = n;
        count_companions(temporary_, n);
    }
    return temporary_ + "." + std::to_string(n);
}

void OutputFile::remove_companion() {
    for (size_t n = 1; n <= companions_; ++n) ::unlink((temporary_ + "." + std::to_string(n)).c_str());
    companions_ = 0;
    if (companion_.empty()) return;
    ::unlink(companion_.c_str());
    forget(companion_);
    companion_.clear();
}

bool OutputFile::fail(const std::string& what, int err) {
    error_ = what + " " + name_ + ": " + std::strerror(err);
    return false;
}

void OutputFile::close_quietly() {
    if (stream_ != nullptr && stream_ != stdout) {
        std::fclose(stream_);  // closes fd_ too
    } else if (owns_fd_ && fd_ >= 0) {
        ::close(fd_);
    }
    stream_ = nullptr;
    owns_fd_ = false;
    fd_ = -1;
}

bool OutputFile::open(const std::string& target) {
    if (target.empty() || target == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    name_ = target;
    mode_t mode = default_mode();
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            fd_ = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd_ < 0) return fail("cannot create", errno);
            owns_fd_ = true;
            return true;
        }
        char* real = ::realpath(target.c_str(), nullptr);
        if (real == nullptr) return fail("cannot create", errno);
        target_ = real;
        std::free(real);
        target_existed_ = true;
        mode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        struct stat link {};
        if (::lstat(target.c_str(), &link) == 0) {
            error_ = "cannot create " + name_ + ": a symbolic link to a missing file";
            return false;
        }
        target_ = target;
    } else {
        return fail("cannot create", errno);
    }

    const std::string folder = folder_of(target_);
    const std::string prefix = temporary_prefix(folder, base_of(target_));
    remove_leftovers(folder, prefix);
    install_handlers_once();
    return create_temporary(folder, prefix, mode);
}

std::FILE* OutputFile::stream() {
    if (stream_ == nullptr) stream_ = fd_ == STDOUT_FILENO ? stdout : ::fdopen(fd_, "wb");
    return stream_;
}

bool OutputFile::commit() {
    remove_companion();
    int err = 0;
    if (stream_ != nullptr && std::fflush(stream_) != 0) err = errno;
    if (err == 0 && !temporary_.empty() && ::fsync(fd_) != 0) err = errno;
    // Closing reports what a delayed write could not do.
    if (stream_ != nullptr && stream_ != stdout) {
        if (std::fclose(stream_) != 0 && err == 0) err = errno;
        stream_ = nullptr;
        owns_fd_ = false;
        fd_ = -1;
    } else if (owns_fd_) {
        if (::close(fd_) != 0 && err == 0) err = errno;
        owns_fd_ = false;
        fd_ = -1;
    }
    stream_ = nullptr;
    if (temporary_.empty()) return err == 0 || fail("cannot write", err);

    if (err == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temporary_.c_str());
        forget(temporary_);
        temporary_.clear();
        fail("cannot write", err);
        error_ += "; " + name_ + (target_existed_ ? " is left as it was" : " is not created");
        return false;
    }
    forget(temporary_);
    temporary_.clear();
    // The rename itself lasts once the folder is on disk too.
    const int folder = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::string OutputFile::discard() {
    close_quietly();
    remove_companion();
    if (temporary_.empty()) return "";
    ::unlink(temporary_.c_str());
    forget(temporary_);
    temporary_.clear();
    return name_ + (target_existed_ ? " is left as it was" : " is not created");
}

}  // namespace qm::tools
