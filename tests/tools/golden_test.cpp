// The committed sample trace and its conversions, compared whole with the
// files in the tree: the sample is written again with the command that
// examples/README.md shows, and each conversion of it with the golden file
// in tests/golden/. One diff of those files then shows in review what a
// change of the writer or of a renderer does.
//
// After a deliberate change, refresh them and review the diff:
//     QM_UPDATE_GOLDEN=1 ctest --preset default -R Golden
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace qm::test {
namespace {

const std::string kSourceDir = QM_SOURCE_DIR;
const std::string kSample = kSourceDir + "/examples/castrelay-sample.qmtb";
const std::string kRefresh = "after a deliberate change, refresh with QM_UPDATE_GOLDEN=1 ctest -R Golden";

// One conversion of the sample: qm-json's arguments and its golden file.
struct Conversion {
    const char* format;
    const char* args;
    const char* golden;  // below tests/golden/
};

const Conversion kConversions[] = {
    {"jsonl", "--format jsonl", "castrelay-sample.jsonl"},
    {"chrome", "--format chrome", "castrelay-sample.trace.json"},
    {"flat", "--format jsonl --flat", "castrelay-sample.flat.jsonl"},
};

bool updating() {
    const char* v = std::getenv("QM_UPDATE_GOLDEN");
    return v != nullptr && std::string(v) == "1";
}

// Where two texts first part, line by line, or empty when they are equal.
std::string first_difference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return {};
    std::istringstream e(expected), a(actual);
    std::string el, al;
    for (size_t line = 1;; ++line) {
        const bool more_e = static_cast<bool>(std::getline(e, el));
        const bool more_a = static_cast<bool>(std::getline(a, al));
        if (!more_e && !more_a) return "the texts differ only in their last line break";
        if (el != al || more_e != more_a) {
            return "first difference at line " + std::to_string(line) +
                   "\n  committed: " + (more_e ? el : "(end)") + "\n  now:       " + (more_a ? al : "(end)");
        }
    }
}

std::string first_byte_difference(const std::string& expected, const std::string& actual) {
    size_t i = 0;
    while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
    return "first difference at byte " + std::to_string(i) + " (committed " +
           std::to_string(expected.size()) + " bytes, now " + std::to_string(actual.size()) + ")";
}

// The arguments of the castrelay-tracegen command shown in examples/README.md.
std::vector<std::string> readme_tracegen_args() {
    std::istringstream readme(read_file(kSourceDir + "/examples/README.md"));
    std::string line;
    while (std::getline(readme, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "castrelay-tracegen") continue;
        std::vector<std::string> args;
        while (words >> word) args.push_back(word);
        return args;
    }
    return {};
}

class GoldenTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = scratch_dir(); }

    // The sample as the README's command writes it, with its -o aimed at out.
    void write_sample(const std::string& out) {
        std::vector<std::string> args = readme_tracegen_args();
        ASSERT_FALSE(args.empty()) << "examples/README.md shows no castrelay-tracegen command";
        std::string command;
        for (size_t i = 0; i < args.size(); ++i) {
            const bool is_output = i > 0 && args[i - 1] == "-o";
            if (is_output) {
                EXPECT_EQ(args[i], "examples/castrelay-sample.qmtb") << "the README writes elsewhere";
            }
            command += ' ';
            command += quote(is_output ? out : args[i]);
        }
        const ToolRun r = run_tool(QM_TRACEGEN_EXE, command, dir_);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::string dir_;
};

// In one test, so that a refresh writes the sample before converting it.
TEST_F(GoldenTest, SampleAndItsConversionsMatchTheCommittedFiles) {
    if (updating()) {
        write_sample(kSample);
    } else {
        const std::string again = dir_ + "/sample.qmtb";
        write_sample(again);
        const std::string committed = read_file(kSample), now = read_file(again);
        if (committed != now) {
            ADD_FAILURE() << "examples/castrelay-sample.qmtb is not what the README's command writes: "
                          << first_byte_difference(committed, now) << "\n"
                          << kRefresh;
        }
    }
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(c.format);
        const ToolRun r = run_tool(QM_JSON_EXE, std::string(c.args) + " " + quote(kSample), dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string golden = kSourceDir + "/tests/golden/" + c.golden;
        if (updating()) {
            write_file(golden, r.out);
            continue;
        }
        const std::string difference = first_difference(read_file(golden), r.out);
        if (!difference.empty()) {
            ADD_FAILURE() << "tests/golden/" << c.golden << " is not the sample's conversion: " << difference
                          << "\n"
                          << kRefresh;
        }
    }
}

}  // namespace
}  // namespace qm::test
