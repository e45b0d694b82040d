#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace qm::tools {

namespace {

// Temporaries to remove when a signal ends the process. Plain arrays: the
// handler may touch nothing else.
constexpr int kSlots = 4;
constexpr size_t kPathSize = 4096;
char s_paths[kSlots][kPathSize];
volatile sig_atomic_t s_taken[kSlots];

void remove_temporaries(int signal_number) {
    for (int i = 0; i < kSlots; ++i) {
        if (s_taken[i]) ::unlink(s_paths[i]);
    }
    // The disposition is back to the default (SA_RESETHAND): the signal,
    // delivered once this returns, ends the process as it would have.
    ::raise(signal_number);
}

void install_handlers_once() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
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
    for (int i = 0; i < kSlots; ++i) {
        if (!s_taken[i]) {
            std::memcpy(s_paths[i], path.c_str(), path.size() + 1);
            s_taken[i] = 1;
            return i;
        }
    }
    return -1;
}

void forget(const std::string& path) {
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

}  // namespace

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

void OutputFile::remove_companion() {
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

    std::string temporary = folder_of(target_) + "/." + base_of(target_) + ".XXXXXX";
    install_handlers_once();
    fd_ = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd_ < 0) return fail("cannot create", errno);
    temporary_ = temporary;
    remember(temporary_);
    owns_fd_ = true;
    ::fchmod(fd_, mode);  // the target's mode, or what a new file gets
    return true;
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
