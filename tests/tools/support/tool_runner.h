// Runs a built tool through the shell and collects its exit status and output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace qm::test {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The scratch directories made so far, removed when the test program ends
// (kept when QM_KEEP_SCRATCH is set, to look into after a failure).
inline std::vector<std::string>& scratch_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

// A directory of its own under the test's temporary directory.
inline std::string scratch_dir() {
    static int counter = 0;
    // The list first: statics made before the handler is registered are
    // destroyed after it runs.
    std::vector<std::string>& dirs = scratch_dirs();
    if (counter == 0 && std::getenv("QM_KEEP_SCRATCH") == nullptr) {
        std::atexit([] {
            for (const std::string& dir : scratch_dirs()) {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
            }
        });
    }
    const std::string dir =
        ::testing::TempDir() + "qm_tools_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0) << dir;
    dirs.push_back(dir);
    return dir;
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// args are passed to the shell as written; quote paths with quote().
inline ToolRun run_tool(const std::string& exe, const std::string& args, const std::string& dir) {
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    const std::string cmd = quote(exe) + " " + args + " >" + quote(out) + " 2>" + quote(err);
    const int raw = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Generated traces of seeds 1, 2 and 3 in dir (made if missing), the second
// cut seven bytes into its last record: several traces of which one ends in
// a fault.
inline std::vector<std::string> three_traces_one_cut(const std::string& tracegen, const std::string& dir,
                                                     int events) {
    std::filesystem::create_directories(dir);
    const std::string logs = scratch_dir();  // the writer's output, kept out of dir
    std::vector<std::string> traces;
    for (const char* seed : {"1", "2", "3"}) {
        const std::string path = dir + "/t" + seed + ".qmtb";
        EXPECT_EQ(
            run_tool(tracegen,
                     "--events " + std::to_string(events) + " --seed " + seed + " -o " + quote(path), logs)
                .status,
            0);
        traces.push_back(path);
    }
    std::string bytes = read_file(traces[1]);
    bytes.resize(bytes.size() - 7);
    write_file(traces[1], bytes);
    return traces;
}

}  // namespace qm::test
