// What both tools share: terminal-safe text, strict numbers, output files
// that a failed run cannot leave half written, and the same-file check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/number_option.h"
#include "common/output_file.h"
#include "common/same_file.h"
#include "common/terminal_text.h"
#include "tool_runner.h"

namespace qm::tools {
namespace {

using test::read_file;
using test::write_file;

// Valid UTF-8 passes unchanged, and a byte that must not reach the terminal becomes a visible \x
// escape. The C1 control U+009B is escaped both as the UTF-8 pair c2 9b and as a bare byte, while
// U+00A0, the first character after the C1 range, stays. Overlong forms, surrogates and values
// above U+10FFFF count as invalid and are escaped byte by byte.
TEST(TerminalSafe, EscapesControlsC1AndInvalidUtf8Only) {
    struct Case {
        std::string text, safe;
    };
    // The case with the NUL gives its length of 18, because a string built from a plain literal
    // would stop at the NUL. The literals after \x9b are split so that the 6 is not read as
    // another hex digit.
    const Case cases[] = {
        {"plain /castrelay/x 123", "plain /castrelay/x 123"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"title \x1b]0;x\x07 clear \x1b[2J", "title \\x1b]0;x\\x07 clear \\x1b[2J"},
        {std::string("nul\0tab\tnl\ncr\rdel\x7f", 18), "nul\\x00tab\\x09nl\\x0acr\\x0ddel\\x7f"},
        {"C1 as UTF-8 \xc2\x9b"
         "6n, as a byte \x9b"
         "6n",
         "C1 as UTF-8 \\xc2\\x9b6n, as a byte \\x9b6n"},
        {"\xc2\xa0 stays (U+00A0)", "\xc2\xa0 stays (U+00A0)"},
        {"lone \xff\xfe, cut \xc3", "lone \\xff\\xfe, cut \\xc3"},
        {"overlong \xc0\xaf \xe0\x80\xaf, surrogate \xed\xa0\x80",
         "overlong \\xc0\\xaf \\xe0\\x80\\xaf, surrogate \\xed\\xa0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xf4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(terminal_safe(c.text), c.safe);
    }
}

// Both bounds are inclusive. Leading zeros are accepted here, so 007 is 7; refusing them is left
// to the UnsignedIn validator. One more than UINT64_MAX must be refused rather than wrap to 0, and
// -1 must not turn into UINT64_MAX.
TEST(ParseUnsigned, TakesPlainDecimalsInRangeOnly) {
    struct Case {
        const char* text;
        uint64_t min, max;
        std::optional<uint64_t> value;
    };
    const Case cases[] = {
        {"0", 0, 10, 0},
        {"10", 0, 10, 10},
        {"007", 0, 10, 7},
        {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX},
        {"11", 0, 10, std::nullopt},
        {"0", 1, 10, std::nullopt},
        {"18446744073709551616", 0, UINT64_MAX, std::nullopt},
        {"99999999999999999999999", 0, UINT64_MAX, std::nullopt},
        {"-1", 0, UINT64_MAX, std::nullopt},
        {"-0", 0, 10, std::nullopt},
        {"+5", 0, 10, std::nullopt},
        {"", 0, 10, std::nullopt},
        {" 5", 0, 10, std::nullopt},
        {"5 ", 0, 10, std::nullopt},
        {"0x10", 0, 100, std::nullopt},
        {"1e3", 0, 10000, std::nullopt},
        {"2.0", 0, 10, std::nullopt},
        {"lots", 0, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_unsigned(c.text, c.min, c.max), c.value);
    }
}

// Gives a test a scratch folder to write in. The tests look at the folder itself through
// listing(), since a forgotten temporary would not show in the content of the target.
class OutputFileTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = test::scratch_dir(); }

    // Every name in the folder, so that a temporary left behind shows.
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename());
        return names;
    }
    // Writes straight to the descriptor, past the buffer of stream(), so the bytes are in the file
    // at once. A failed ASSERT here leaves only this helper, not the calling test.
    static void put(OutputFile& out, const std::string& text) {
        ASSERT_EQ(::write(out.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    std::string dir_;
};

TEST_F(OutputFileTest, TargetChangesOnlyOnCommitAndKeepsItsMode) {
    const std::string target = dir_ + "/out.json";
    write_file(target, "old");
    // A mode that a newly created file would hardly get by default, so finding it after the commit
    // shows that it was carried over from the old target.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    OutputFile out;
    ASSERT_TRUE(out.open(target)) << out.error();
    put(out, "new text");
    // The new text is already written at this point, but to the temporary; readers of the target
    // still see the old content.
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(listing().size(), 2u);  // the target and the temporary beside it
    ASSERT_TRUE(out.commit()) << out.error();
    EXPECT_EQ(read_file(target), "new text");
    EXPECT_EQ(listing(), std::set<std::string>{"out.json"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Three ways to end without a commit: discarding over an existing target, discarding where there
// was none, and plain destruction. discard() returns the sentence that tells the user what became
// of the target, so its wording depends on whether the target existed.
TEST_F(OutputFileTest, DiscardAndDestructionLeaveTheTargetAsItWas) {
    const std::string existing = dir_ + "/existing.json", fresh = dir_ + "/fresh.json";
    write_file(existing, "old");
    {
        OutputFile out;
        ASSERT_TRUE(out.open(existing));
        put(out, "partial");
        EXPECT_EQ(out.discard(), existing + " is left as it was");
    }
    {
        OutputFile out;
        ASSERT_TRUE(out.open(fresh));
        put(out, "partial");
        EXPECT_EQ(out.discard(), fresh + " is not created");
    }
    {
        OutputFile out;  // never committed
        ASSERT_TRUE(out.open(existing));
        put(out, "partial");
    }
    EXPECT_EQ(read_file(existing), "old");
    // Neither a temporary nor the fresh target may remain.
    EXPECT_EQ(listing(), std::set<std::string>{"existing.json"});
}

TEST_F(OutputFileTest, ALinkIsFollowedAndStaysALink) {
    const std::string real = dir_ + "/real.json", link = dir_ + "/link.json";
    write_file(real, "old");
    // The link text is relative, so it has to be resolved from the link's folder, not from the
    // working directory.
    ASSERT_EQ(::symlink("real.json", link.c_str()), 0);
    OutputFile out;
    ASSERT_TRUE(out.open(link));
    put(out, "new");
    ASSERT_TRUE(out.commit());
    // The new text lands in the file behind the link. Replacing the link's own name would leave
    // this file old and turn the link into a regular file.
    EXPECT_EQ(read_file(real), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(listing(), (std::set<std::string>{"link.json", "real.json"}));

    const std::string dangling = dir_ + "/dangling.json";
    // The link exists but leads nowhere; open() refuses it and names the link as the user gave it.
    ASSERT_EQ(::symlink("missing/file.json", dangling.c_str()), 0);
    OutputFile none;
    EXPECT_FALSE(none.open(dangling));
    EXPECT_EQ(none.error(), "cannot create " + dangling + ": a symbolic link to a missing file");
}

TEST_F(OutputFileTest, DevicesAndFifosAreWrittenDirectly) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader must be there first: opening a FIFO for writing blocks until one exists, while a
    // non-blocking open for reading returns at once.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    OutputFile out;
    ASSERT_TRUE(out.open(fifo));
    put(out, "through");
    ASSERT_TRUE(out.commit());
    // The zeroed buffer is longer than the 7 bytes expected, so the text stays terminated for the
    // string comparison.
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 7);
    EXPECT_STREQ(got, "through");
    ::close(reader);
    // A FIFO is written in place, so no temporary may appear beside it.
    EXPECT_EQ(listing(), std::set<std::string>{"fifo"});

    // A full device fails at the flush, with the device's reason.
    OutputFile full;
    ASSERT_TRUE(full.open("/dev/full"));
    // The character stays in the stream's buffer, so the failure does not show until commit()
    // flushes it.
    std::fputs("x", full.stream());
    EXPECT_FALSE(full.commit());
    EXPECT_EQ(full.error(), "cannot write /dev/full: No space left on device");
    // A device is neither kept as it was nor left uncreated, so there is nothing to report.
    EXPECT_EQ(full.discard(), "");
}

// Missing parent folders are not created, and a folder cannot be the target. Both are reported by
// open(), before a tool has produced output.
TEST_F(OutputFileTest, UncreatableTargetsNameTheReason) {
    struct Case {
        std::string target, error;
    };
    const Case cases[] = {
        {dir_ + "/no/such/dir/out.json",
         "cannot create " + dir_ + "/no/such/dir/out.json: No such file or directory"},
        {dir_, "cannot create " + dir_ + ": Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        OutputFile out;
        EXPECT_FALSE(out.open(c.target));
        EXPECT_EQ(out.error(), c.error);
    }
}

// Also SIGPIPE (standard error into a closed pipe), SIGXFSZ (the file size
// limit) and SIGABRT (an abort): every end the tool can still act on.
TEST_F(OutputFileTest, ATerminatingSignalRemovesTheTemporary) {
    const std::string target = dir_ + "/out.json";
    write_file(target, "old");
    // Each signal gets its own child process, since raising it ends the process. Destructors do
    // not run in that case, so the temporary has to be removed on the way of the signal itself.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ, SIGABRT}) {
        SCOPED_TRACE(signal_number);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A core size limit of zero keeps signals such as SIGABRT from leaving a core file.
            const struct rlimit no_core {};
            ::setrlimit(RLIMIT_CORE, &no_core);
            OutputFile out;
            // The child leaves through _exit, so it neither runs the remaining tests nor flushes
            // output inherited from the parent. The codes 1 and 2 are normal exits, which the
            // parent's WIFSIGNALED check turns into a failure.
            if (!out.open(target)) ::_exit(1);
            (void)!::write(out.fd(), "partial", 7);
            ::raise(signal_number);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        // After the cleanup the process must still die of the same signal, so that its caller sees
        // the true reason.
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(read_file(target), "old");
        EXPECT_EQ(listing(), std::set<std::string>{"out.json"});
    }
}

// The temporary says whose it is, and the run holds it locked, so that a
// later run can tell it from one that was left behind.
TEST_F(OutputFileTest, TheTemporaryIsNamedAfterItsTargetAndLocked) {
    OutputFile out;
    ASSERT_TRUE(out.open(dir_ + "/out.json"));
    const std::string name = out.path().substr(dir_.size() + 1);
    EXPECT_EQ(name.substr(0, 13), ".out.json.qm-");
    // The prefix of 13 characters is followed by 6 that vary between runs.
    EXPECT_EQ(name.size(), 19u);
    // An flock lock belongs to the open file description, so a second open conflicts with the
    // first even within one process. LOCK_NB makes the attempt fail at once with EWOULDBLOCK
    // instead of waiting.
    const int other = ::open(out.path().c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
    EXPECT_TRUE(out.leftovers_removed().empty());
}

// What a killed run left for the same target goes, with its companions:
// only this user's regular files of the pattern that no process holds.
TEST_F(OutputFileTest, LeftoversOfAKilledRunOnTheSameTargetAreRemoved) {
    const std::string stale = ".out.json.qm-AbC123";
    // The first three names are the leftover and its companions. The others each miss one
    // condition: Live01 will be locked, abc is too short, XyZ123 lacks the qm- mark, the
    // other.json name belongs to another target, and AbC12! has a character outside letters and
    // digits.
    for (const std::string& name : {stale, stale + ".side", stale + "-journal",
                                    std::string(".out.json.qm-Live01"), std::string(".out.json.qm-abc"),
                                    std::string(".out.json.XyZ123"), std::string(".other.json.qm-AbC123"),
                                    std::string(".out.json.qm-AbC12!"), std::string(".out.json.qm-Other1")}) {
        write_file(dir_ + "/" + name, "partial");
    }
    // The descriptor stays open past the commit, because closing it would release the lock that
    // marks this file as in use.
    const int live = ::open((dir_ + "/.out.json.qm-Live01").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    // The link, the FIFO and the folder have matching names but are not regular files, so they
    // must stay. So must the file that the link points to.
    ASSERT_EQ(::symlink("out.json.keep", (dir_ + "/.out.json.qm-Link01").c_str()), 0);
    write_file(dir_ + "/out.json.keep", "kept");
    ASSERT_EQ(::mkfifo((dir_ + "/.out.json.qm-Fifo01").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir_ + "/.out.json.qm-Dir001").c_str(), 0700), 0);
    const bool root = ::geteuid() == 0;  // then another user's file can be made
    if (root) {
        ASSERT_EQ(::chown((dir_ + "/.out.json.qm-Other1").c_str(), 65534, 65534), 0);
    }

    OutputFile out;
    ASSERT_TRUE(out.open(dir_ + "/out.json"));
    // Copied into a set because the order in which a folder is read is not fixed.
    std::set<std::string> removed(out.leftovers_removed().begin(), out.leftovers_removed().end());
    EXPECT_EQ(removed, (std::set<std::string>{dir_ + "/" + stale, dir_ + "/" + stale + ".side",
                                              dir_ + "/" + stale + "-journal"}));
    ASSERT_TRUE(out.commit());
    ::close(live);
    std::set<std::string> left = listing();
    if (!root) left.erase(".out.json.qm-Other1");  // this user's: gone too
    EXPECT_EQ(left,
              (std::set<std::string>{"out.json", "out.json.keep", ".out.json.qm-Live01", ".out.json.qm-abc",
                                     ".out.json.XyZ123", ".other.json.qm-AbC123", ".out.json.qm-AbC12!",
                                     ".out.json.qm-Other1", ".out.json.qm-Link01", ".out.json.qm-Fifo01",
                                     ".out.json.qm-Dir001"}));
}

// A name as long as the folder allows still gets a temporary beside it.
TEST_F(OutputFileTest, ATargetNameAtTheFoldersLimitIsWritten) {
    const long name_max = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 when it has no limit to give; this stops the test before that is cast to
    // a huge size.
    ASSERT_GT(name_max, 20);
    const std::string target = dir_ + "/" + std::string(static_cast<size_t>(name_max), 'n');
    OutputFile out;
    ASSERT_TRUE(out.open(target)) << out.error();
    // The temporary's name normally adds 11 characters to the target's, which would exceed the
    // limit here, so it must be shortened. The sum is the bare name, without folder and slash,
    // plus 16 characters for a companion's suffix: with a limit of 255 the name may have at most
    // 239.
    EXPECT_LE(out.path().size() - dir_.size() - 1 + 16, static_cast<size_t>(name_max))
        << "room for a journal";
    put(out, "text");
    ASSERT_TRUE(out.commit()) << out.error();
    EXPECT_EQ(read_file(target), "text");
}

// An empty name and a dash both mean standard output. It belongs to the process, so neither
// commit() nor the destructor may close it; fcntl would return -1 on a closed descriptor.
TEST_F(OutputFileTest, StandardOutputIsUsedAsItIs) {
    for (const char* target : {"", "-"}) {
        OutputFile out;
        ASSERT_TRUE(out.open(target));
        EXPECT_EQ(out.fd(), STDOUT_FILENO);
        EXPECT_EQ(out.name(), "standard output");
        EXPECT_EQ(out.stream(), stdout);
        EXPECT_TRUE(out.commit());
    }
    EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1);  // still open
}

TEST_F(OutputFileTest, TheInputIsRecognisedUnderEveryName) {
    const std::string input = dir_ + "/in.qmtb", other = dir_ + "/other.qmtb";
    write_file(input, "QMTB");
    // Has the same content as the input, so a comparison of contents would wrongly call the two
    // the same file.
    write_file(other, "QMTB");
    ASSERT_EQ(::link(input.c_str(), (dir_ + "/hard.qmtb").c_str()), 0);
    ASSERT_EQ(::symlink("in.qmtb", (dir_ + "/soft.qmtb").c_str()), 0);
    const int fd = ::open(input.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct Case {
        std::string output;
        bool same;
    };
    const Case cases[] = {
        {input, true},
        {dir_ + "/./in.qmtb", true},
        {dir_ + "/hard.qmtb", true},
        {dir_ + "/soft.qmtb", true},
        {other, false},
        {dir_ + "/missing.qmtb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // The input can be given as an open descriptor or as a path; both forms must agree. Hard
        // and symbolic links lead to the same file and count as the input, while a missing output
        // cannot be it.
        EXPECT_EQ(is_input_file(fd, c.output), c.same);
        EXPECT_EQ(is_input_file(input, c.output), c.same);
    }
    // Standard output appending to the input ("tool in >> in").
    std::fflush(stdout);
    // Keeps the real standard output so that it can be put back. The flush before this stops text
    // already buffered from ending up in the input file.
    const int saved = ::dup(STDOUT_FILENO);
    const int append = ::open(input.c_str(), O_WRONLY | O_APPEND);
    // Checked before standard output is redirected, so that a failure here leaves it in place.
    ASSERT_GE(append, 0);
    ::dup2(append, STDOUT_FILENO);
    // The result is stored and checked after the restore, because a failure message printed now
    // would go into the input file.
    const bool stdout_is_input = is_input_file(fd, "-");
    ::dup2(saved, STDOUT_FILENO);
    ::close(append);
    ::close(saved);
    EXPECT_TRUE(stdout_is_input);
    // Standard output is the original again, so it is no longer the input.
    EXPECT_FALSE(is_input_file(fd, ""));
    ::close(fd);
    // Devices are no stored data that could be lost.
    const int null = ::open("/dev/null", O_RDONLY);
    EXPECT_FALSE(is_input_file(null, "/dev/null"));
    ::close(null);
}

}  // namespace
}  // namespace qm::tools
