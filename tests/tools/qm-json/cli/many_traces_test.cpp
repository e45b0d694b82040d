// Several traces in one run: into -o DIR, one output per trace named after
// it, each the same bytes as the trace's own run gives, the traces'
// messages whole and in the order given, a trace that ends in a fault
// written as far as it goes without stopping the others; and the mistakes
// of such a command line refused before anything is written.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace qm::test {
namespace {

class ManyTracesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_dir();
        traces_ = three_traces_one_cut(QM_TRACEGEN_EXE, dir_, 800);
        ASSERT_EQ(std::system(("mkdir -p " + quote(dir_ + "/out")).c_str()), 0);
    }

    ToolRun qm_json(const std::string& args) { return run_tool(QM_JSON_EXE, args, dir_); }
    std::string all_traces() const {
        return quote(traces_[0]) + " " + quote(traces_[1]) + " " + quote(traces_[2]);
    }

    std::string dir_;
    std::vector<std::string> traces_;
};

TEST_F(ManyTracesTest, EachTraceGetsTheOutputOfItsOwnRunInTheFolder) {
    struct Format {
        const char* args;
        const char* extension;
        bool own_file;  // written with -o even alone
    };
    const Format formats[] = {
        {"", "jsonl", false},
        {"--format json", "json", false},
        {"--flat", "flat.jsonl", false},
        {"--format chrome", "timeline.json", false},
        {"--stats", "stats.txt", false},
        {"--format sqlite", "db", true},
        {"--format html", "html", true},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.args);
        const ToolRun many =
            qm_json(std::string("-q -j 3 ") + f.args + " -o " + quote(dir_ + "/out") + " " + all_traces());
        EXPECT_EQ(many.status, 65);
        EXPECT_NE(many.err.find(traces_[1] + ": truncated event record"), std::string::npos) << many.err;
        EXPECT_NE(many.err.find("1 of 3 traces ended in a fault: " + traces_[1]), std::string::npos)
            << many.err;
        for (size_t i = 0; i < traces_.size(); ++i) {
            SCOPED_TRACE(traces_[i]);
            const std::string target = dir_ + "/out/t" + std::to_string(i + 1) + "." + f.extension;
            std::string expected;
            if (f.own_file) {
                const std::string own = dir_ + "/own";
                EXPECT_EQ(qm_json(std::string("-q ") + f.args + " -o " + quote(own) + " " + quote(traces_[i]))
                              .status,
                          i == 1 ? 65 : 0);
                expected = read_file(own);
            } else {
                const ToolRun one = qm_json(std::string("-q ") + f.args + " " + quote(traces_[i]));
                EXPECT_EQ(one.status, i == 1 ? 65 : 0);
                expected = one.out;
            }
            ASSERT_FALSE(expected.empty());
            EXPECT_TRUE(read_file(target) == expected) << target << " differs";
        }
    }
}

// Each trace's library messages come out whole, in the order of the traces,
// as three runs one after the other would give them (a plug-in loaded twice
// says so once per name and trace; the lines hold addresses, which differ
// from run to run).
TEST_F(ManyTracesTest, MessagesComeTraceByTraceInTheOrderGiven) {
    const std::regex address("0x[0-9a-f]+");
    std::string expected;
    for (const std::string& t : traces_)
        expected += qm_json("--plugin " + quote(QM_TEST_PLUGIN) + " --plugin " + quote(QM_TEST_PLUGIN) + " " +
                            quote(t))
                        .err;
    const ToolRun many = qm_json("-j 3 --plugin " + quote(QM_TEST_PLUGIN) + " --plugin " +
                                 quote(QM_TEST_PLUGIN) + " -o " + quote(dir_ + "/out") + " " + all_traces());
    EXPECT_EQ(many.status, 65);
    ASSERT_NE(expected.find("attempting to register event"), std::string::npos);
    EXPECT_EQ(std::regex_replace(many.err, address, "@"),
              std::regex_replace(expected, address, "@") +
                  "qm-json: 1 of 3 traces ended in a fault: " + traces_[1] + "\n");
}

TEST_F(ManyTracesTest, MistakesAreRefusedBeforeAnythingIsWritten) {
    ASSERT_EQ(
        std::system(("mkdir -p " + quote(dir_ + "/a") + " " + quote(dir_ + "/b") + " " +
                     quote(dir_ + "/none") + " && cp " + quote(traces_[0]) + " " + quote(dir_ + "/a/t.qmtb") +
                     " && cp " + quote(traces_[2]) + " " + quote(dir_ + "/b/t.qmtb"))
                        .c_str()),
        0);
    struct Case {
        std::string args;
        int status;
        std::string err;
    };
    const std::string out = dir_ + "/out";
    const Case cases[] = {
        {all_traces(), 64, "qm-json: several traces need -o DIR, a folder for one output each\n"},
        {"-o " + quote(dir_ + "/x.jsonl") + " " + all_traces(), 64,
         "qm-json: several traces need -o DIR, a folder for one output each: " + dir_ + "/x.jsonl is none\n"},
        {"-o " + quote(out) + " " + quote(dir_ + "/a/t.qmtb") + " " + quote(dir_ + "/b/t.qmtb"), 64,
         "qm-json: two traces would both write " + out + "/t.jsonl: " + dir_ + "/a/t.qmtb and " + dir_ +
             "/b/t.qmtb\n"},
        {"-o " + quote(out) + " " + quote(traces_[0]) + " -", 64,
         "qm-json: standard input holds one trace: it cannot be one of several\n"},
        {"-o " + quote(out) + " " + quote(dir_ + "/none"), 66,
         "qm-json: no trace (*.qmtb) in " + dir_ + "/none\n"},
        {"-o " + quote(out) + " " + quote(dir_ + "/none/*.qmtb"), 66,
         "qm-json: no trace matches " + dir_ + "/none/*.qmtb\n"},
        {"-o " + quote(out) + " " + quote(traces_[0]) + " " + quote(dir_ + "/missing.qmtb"), 66,
         "qm-json: cannot open " + dir_ + "/missing.qmtb: No such file or directory\n"},
        {"-f sqlite -o " + quote(traces_[0]) + " " + all_traces(), 64,
         "qm-json: will not write " + traces_[0] + ": it is the input\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = qm_json(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::system(("test -z \"$(ls -A " + quote(out) + ")\"").c_str()), 0)
            << "something was written";
    }
}

}  // namespace
}  // namespace qm::test
