// qm-json --format html as a user runs it: what the command line refuses, a
// page for a trace that ends in a fault, and two traces in one page.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tool_runner.h"
#include "trace_bytes.h"

namespace qm::test {
namespace {

class ReportCliTest : public ::testing::Test {
  protected:
    // Runs before each test, so the files below are written under the directory obtained for that
    // test.
    void SetUp() override { dir_ = scratch_dir(); }

    // Returns the full path, since the tests pass it on the command line and compare it with the
    // label on the page.
    std::string trace_file(const TraceBytes& t, const std::string& name) {
        const std::string path = dir_ + "/" + name;
        write_file(path, t.str());
        return path;
    }
    ToolRun qm_json(const std::string& args) { return run_tool(QM_JSON_EXE, args, dir_); }

    // The figures of a page, as its script reads them.
    static nlohmann::json figures(const std::string& page) {
        const std::string open = "<script type=\"application/json\" id=\"qm-figures\">";
        const size_t from = page.find(open);
        // Null instead of an exception lets a caller tell a missing page from a broken one with
        // is_object(). Malformed figures make parse throw, which fails the test.
        if (from == std::string::npos) return nullptr;
        // The first closing tag after the opening one ends the figures, which holds only while no
        // text within them contains that tag.
        const size_t to = page.find("</script>", from);
        return nlohmann::json::parse(page.substr(from + open.size(), to - from - open.size()));
    }

    std::string dir_;
};

TEST_F(ReportCliTest, CompareTakesTwoTracesAndNoOtherFormat) {
    // A readable trace, so that a refusal comes from the arguments and not from the file.
    const std::string good = trace_file(good_prefix(), "good.qmtb");
    const struct {
        const char* what;
        std::string args;
    } cases[] = {
        {"a trace besides the two", "--compare " + quote(good) + " " + quote(good) + " " + quote(good)},
        {"one trace only", "--compare " + quote(good)},
        {"another format", "--format chrome --compare " + quote(good) + " " + quote(good)},
        {"statistics", "--format html --stats " + quote(good)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = qm_json(c.args);
        EXPECT_EQ(r.status, 64);
        // Nothing may reach standard output, where a page would go when no -o is given; the
        // explanation belongs on standard error.
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(ReportCliTest, ATraceThatEndsInAFaultGivesItsPageAndExitsWithDataError) {
    TraceBytes cut = good_prefix();
    // Written field by field and ended after three raw bytes, so the input runs out inside this
    // record. The records of the good prefix before it stay intact.
    cut.u8(2).u32(0).u64(300).u32(12).raw("abc");
    const std::string path = trace_file(cut, "cut.qmtb");
    const ToolRun r = qm_json("--format html " + quote(path));
    // The exit status reports the fault although a page is written, so a script cannot take the
    // run for a success.
    EXPECT_EQ(r.status, 65);
    EXPECT_NE(r.err.find("truncated event record"), std::string::npos) << r.err;
    const nlohmann::json doc = figures(r.out);
    ASSERT_TRUE(doc.is_object()) << "no page on standard output";
    ASSERT_EQ(doc["traces"].size(), 1u);
    const nlohmann::json& t = doc["traces"][0];
    // Only the two occurrences of the prefix count; the cut record adds none.
    EXPECT_EQ(t["occurrences"], 2);
    EXPECT_EQ(t["complete"], false);
    // The page carries the same fault text as standard error, so it explains itself when passed on
    // alone.
    EXPECT_NE(t["fault"].get<std::string>().find("truncated event record"), std::string::npos);
}

TEST_F(ReportCliTest, CompareWritesBothTracesInOrder) {
    const std::string a = trace_file(good_prefix(), "a.qmtb");
    TraceBytes longer = good_prefix();
    // The length is given because the payload holds zero bytes: built from the literal alone, the
    // view would end after the first byte. This one occurrence raises the count from 2 to 3 and
    // adds session 9 to the processes.
    longer.event(0, 400, std::string_view("\x09\x00\x00\x00", 4));
    const std::string b = trace_file(longer, "b.qmtb");
    const std::string out = dir_ + "/both.html";
    // No --format is given: --compare by itself yields the html page.
    const ToolRun r = qm_json("-o " + quote(out) + " --compare " + quote(a) + " " + quote(b));
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = figures(read_file(out));
    ASSERT_EQ(doc["traces"].size(), 2u);
    // The labels are the paths as given, and their positions follow the command line.
    EXPECT_EQ(doc["traces"][0]["label"], a);
    EXPECT_EQ(doc["traces"][0]["occurrences"], 2);
    EXPECT_EQ(doc["traces"][1]["label"], b);
    EXPECT_EQ(doc["traces"][1]["occurrences"], 3);
    EXPECT_EQ(doc["traces"][1]["processes"].size(), 3u) << "sessions 7, 8 and 9";
}

// Names, library messages and file names reach the page as standard error
// shows them: text as it stands, control bytes and bytes that are not UTF-8
// as \xHH, never a JSON escape on the page nor a JSON library that gives up.
TEST_F(ReportCliTest, OddNamesAndFileNamesShowAsTheyReadOnStandardError) {
    TraceBytes t = TraceBytes().header();
    t.id(0, "say \"hi\"\x01").event(0, 10, "x");
    // Announcing id 1 a second time produces the library message checked below. The event after it
    // is listed under the later name, "x", so '\xff' appears in the message but not among the
    // labels.
    t.id(1, "\xff").id(1, "x").event(1, 20, "x");  // the message quotes '\xff'
    const std::string path = trace_file(t, "\xff\x01\".qmtb");
    // The backslashes are doubled here, so this is the visible text \xff and \x01, while the quote
    // stays as it is.
    const std::string shown = dir_ + "/\\xff\\x01\".qmtb";
    const std::string out = dir_ + "/odd.html";
    // Both ways of making a page must show the names alike. Each run writes to the same output
    // name.
    for (const std::string& args : {quote(path), "--compare " + quote(path) + " " + quote(path)}) {
        SCOPED_TRACE(args);
        const ToolRun r = qm_json("--format html -o " + quote(out) + " " + args);
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json doc = figures(read_file(out));
        ASSERT_TRUE(doc.is_object());
        for (const nlohmann::json& trace : doc["traces"]) {
            EXPECT_EQ(trace["label"], shown);
            std::set<std::string> labels;
            for (const nlohmann::json& row : trace["events"]) labels.insert(row[0].get<std::string>());
            EXPECT_EQ(labels, (std::set<std::string>{"say \"hi\"\\x01", "x"}));
            ASSERT_EQ(trace["messages"]["shown"].size(), 1u);
            EXPECT_EQ(trace["messages"]["shown"][0]["text"],
                      "got event id 1 for the 'x' event, but the id was already assigned to '\\xff'");
        }
    }
    // A default-constructed iterator marks the end of the directory. The second run replaces the
    // first one's page, so the number of entries does not depend on how many runs there were, and
    // a leftover temporary would raise it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 4) << "a temporary is left";
}

}  // namespace
}  // namespace qm::test
