// Reading and writing the trace file format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_runner.h"
#include "trace_bytes.h"
#include "trace_file/byte_input.h"
#include "trace_file/mapped_file.h"
#include "trace_file/trace_reader.h"
#include "trace_file/trace_writer.h"

namespace qm::trace {
namespace {

using test::good_prefix;
using test::TraceBytes;

// What one pass over a trace yields, flattened into plain values so that passes over different
// inputs can be held against the same expectation.
struct Outcome {
    bool header_ok = false;
    std::vector<std::string> records;  // "id 0 name" or "event 0 @100 [4]"
    ReadFault fault = ReadFault::none;
    std::string error;
};

// Records are asked for only after the header was accepted, but the fault and its message are
// taken in both cases, so a header fault comes out the same way as a record fault.
Outcome read_all(ByteInput& input, uint32_t max_id) {
    Outcome o;
    TraceReader reader(input, "t.qmtb", max_id);
    o.header_ok = reader.read_header();
    if (o.header_ok) {
        Record r;
        ReadStatus status;
        while ((status = reader.next(r)) == ReadStatus::record) {
            if (r.kind == RecordKind::id) {
                o.records.push_back("id " + std::to_string(r.id) + " " + std::string(r.name));
            } else {
                o.records.push_back("event " + std::to_string(r.id) + " @" + std::to_string(r.timestamp) +
                                    " [" + std::to_string(r.payload.size()) + "]");
            }
        }
        // A fault sticks: asking again gives the same answer.
        EXPECT_EQ(reader.next(r), status);
    }
    o.fault = reader.fault();
    o.error = reader.error();
    return o;
}

// The same bytes, once mapped in memory and once through a pipe.
std::vector<Outcome> read_both_ways(const std::vector<uint8_t>& bytes, uint32_t max_id = kDefaultMaxId) {
    std::vector<Outcome> out;
    MemoryInput memory(bytes.data(), bytes.size());
    out.push_back(read_all(memory, max_id));

    // The trace is written in full before anything reads the pipe, all in one thread. More bytes
    // than the pipe can buffer would block the write forever, hence the size bound.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_LT(bytes.size(), 60000u) << "fixture must fit the pipe's buffer";
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    // The write end is already closed here, so the reader meets end of file after the last byte
    // and does not wait for more.
    FdInput stream(fds[0]);
    out.push_back(read_all(stream, max_id));
    ::close(fds[0]);
    return out;
}

const std::vector<std::string> kPrefixRecords = {"id 0 /castrelay/network_session_destroyed",
                                                 "event 0 @100 [4]", "event 0 @250 [4]"};

// One malformed trace with the records that must still come out before the fault. max_id comes
// last so that only a case testing another limit has to give it.
struct FaultCase {
    const char* what;
    TraceBytes bytes;
    bool header_ok;
    std::vector<std::string> records;
    std::string error;
    uint32_t max_id = kDefaultMaxId;
};

TEST(TraceReaderTest, EveryFaultIsReportedWithItsOffsetAfterTheRecordsBeforeIt) {
    const size_t at = good_prefix().size();
    // The messages below spell out offset 93, so the prefix must keep this size: 8 header bytes, 7
    // + 36 for the id record and twice 17 + 4 for the events.
    ASSERT_EQ(at, 93u);
    // In the truncated cases the bytes left are counted from the record's start while its fixed
    // part is incomplete: a kind byte and a u16 make 3 of 7. Once a length has been read they are
    // counted after the fixed part, so 20 announced name bytes followed by "/ca" also leave 3.
    const FaultCase cases[] = {
        {"empty file", TraceBytes(), false, {}, "t.qmtb: empty file: no trace header"},
        {"truncated header",
         TraceBytes().raw("QMTB\x01"),
         false,
         {},
         "t.qmtb: truncated file header at offset 0: 8 header bytes needed, 5 left"},
        {"bad magic",
         TraceBytes().raw("QMTX").u16(1).u16(0),
         false,
         {},
         "t.qmtb: bad magic at offset 0: not a QMTB trace file"},
        {"version",
         TraceBytes().raw("QMTB").u16(2).u16(0),
         false,
         {},
         "t.qmtb: unsupported version 2 at offset 4: only version 1 is known"},
        {"flags",
         TraceBytes().raw("QMTB").u16(1).u16(0x8001),
         false,
         {},
         "t.qmtb: unsupported flags 0x8001 at offset 6: must be 0"},
        {"unknown kind", good_prefix().u8(7).u32(0), true, kPrefixRecords,
         "t.qmtb: unknown record kind 7 at offset 93"},
        {"kind zero", good_prefix().u8(0), true, kPrefixRecords,
         "t.qmtb: unknown record kind 0 at offset 93"},
        {"truncated id record", good_prefix().u8(1).u16(5), true, kPrefixRecords,
         "t.qmtb: truncated id record at offset 93: 7 header bytes needed, 3 left"},
        {"truncated name", good_prefix().u8(1).u32(1).u16(20).raw("/ca"), true, kPrefixRecords,
         "t.qmtb: truncated id record at offset 93: 20 name bytes announced, 3 left"},
        {"NUL in name", good_prefix().u8(1).u32(1).u16(6).raw(std::string_view("/ab\0cd", 6)), true,
         kPrefixRecords, "t.qmtb: NUL byte in the name of id record at offset 93 (name byte 3 of 6)"},
        {"truncated event record", good_prefix().u8(2).u32(0).u8(1), true, kPrefixRecords,
         "t.qmtb: truncated event record at offset 93: 17 header bytes needed, 6 left"},
        {"truncated payload", good_prefix().u8(2).u32(0).u64(300).u32(12).raw("abc"), true, kPrefixRecords,
         "t.qmtb: truncated event record at offset 93: 12 payload bytes announced, 3 left"},
        {"id record over the limit", good_prefix().id(1048576, "/x"), true, kPrefixRecords,
         "t.qmtb: id 1048576 over the limit 1048575 in id record at offset 93"},
        {"event over the limit", good_prefix().event(4294967295u, 1, ""), true, kPrefixRecords,
         "t.qmtb: id 4294967295 over the limit 1048575 in event record at offset 93"},
        {"lower limit", good_prefix().id(11, "/x"), true, kPrefixRecords,
         "t.qmtb: id 11 over the limit 10 in id record at offset 93", 10},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both inputs must give the same message, so an offset may not depend on how the bytes
        // were buffered.
        for (const Outcome& o : read_both_ways(c.bytes.bytes(), c.max_id)) {
            EXPECT_EQ(o.header_ok, c.header_ok);
            EXPECT_EQ(o.records, c.records);
            EXPECT_EQ(o.fault, ReadFault::format);
            EXPECT_EQ(o.error, c.error);
        }
    }
}

TEST(TraceReaderTest, ReadsEmptyNamesEmptyPayloadsAndTheLimitItself) {
    TraceBytes t;
    // 1048575 is the default limit and must still pass. The records after the empty name and the
    // empty payload show that the reader finds the next boundary when a record has no body, and
    // the closing id 3 shows that ids need not rise.
    t.header().id(1048575, "").event(1048575, UINT64_MAX, "").id(3, "/castrelay/x");
    for (const Outcome& o : read_both_ways(t.bytes())) {
        EXPECT_TRUE(o.header_ok);
        // The blank at the end of the first entry is followed by the empty name.
        EXPECT_EQ(o.records,
                  (std::vector<std::string>{"id 1048575 ", "event 1048575 @18446744073709551615 [0]",
                                            "id 3 /castrelay/x"}));
        EXPECT_EQ(o.fault, ReadFault::none);
        EXPECT_EQ(o.error, "");
    }
}

TEST(TraceReaderTest, HeaderOnlyFileHasNoRecords) {
    for (const Outcome& o : read_both_ways(TraceBytes().header().bytes())) {
        // A header with nothing behind it is a complete trace, whereas a file of no bytes fails
        // for want of a header.
        EXPECT_TRUE(o.header_ok);
        EXPECT_TRUE(o.records.empty());
        EXPECT_EQ(o.fault, ReadFault::none);
    }
}

// Records read in place from the buffered bytes, across many of a stream's
// chunks, with records cut by chunk ends, and a fault at the very end.
TEST(TraceReaderTest, ManyRecordsAcrossChunksKeepTheirOffsets) {
    TraceBytes t;
    t.header();
    std::vector<std::string> expected;
    std::vector<uint64_t> offsets;
    // Every hundredth record announces a name and the others are events. Event ids 1 to 6 are
    // never announced, and the reader is expected to hand those events on all the same.
    for (uint32_t i = 0; i < 6000; ++i) {
        offsets.push_back(t.size());
        if (i % 100 == 0) {
            const std::string name = "/castrelay/n" + std::to_string(i);
            t.id(i, name);
            expected.push_back("id " + std::to_string(i) + " " + name);
        } else {
            // The length runs from 0 to 60, so record ends keep shifting against any chunk size.
            // The fill is the low byte of i, which is also the timestamp: record 301 carries 57
            // bytes of value 45.
            const std::string payload(i % 61, static_cast<char>(i));
            t.event(i % 7, i, payload);
            expected.push_back("event " + std::to_string(i % 7) + " @" + std::to_string(i) + " [" +
                               std::to_string(payload.size()) + "]");
        }
    }
    // This is where the last whole event starts. It has no payload and takes 17 bytes, so the cut
    // id record after it starts at fault_at + 17.
    const uint64_t fault_at = t.size();
    t.event(3, 1, "").u8(1).u32(2).u16(9).raw("/cut");
    expected.push_back("event 3 @1 [0]");
    // Guards the point of the test: if the loop above is shortened until the trace no longer
    // exceeds 262144 bytes, it stops here instead of passing without crossing chunks.
    ASSERT_GT(t.size(), 4u * 64 * 1024);

    FILE* tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    ASSERT_EQ(std::fwrite(t.bytes().data(), 1, t.size(), tmp), t.size());
    std::fflush(tmp);
    // The stream input reads the descriptor directly, so stdio's buffer has to be flushed first
    // and the file position, left at the end by the write, moved back to the start.
    ASSERT_EQ(::lseek(fileno(tmp), 0, SEEK_SET), 0);
    MemoryInput memory(t.bytes().data(), t.size());
    FdInput stream(fileno(tmp));
    for (ByteInput* input : {static_cast<ByteInput*>(&memory), static_cast<ByteInput*>(&stream)}) {
        TraceReader reader(*input, "t.qmtb");
        ASSERT_TRUE(reader.read_header());
        Record r;
        std::vector<std::string> got;
        for (size_t i = 0; reader.next(r) == ReadStatus::record; ++i) {
            if (r.kind == RecordKind::id) {
                got.push_back("id " + std::to_string(r.id) + " " + std::string(r.name));
            } else {
                got.push_back("event " + std::to_string(r.id) + " @" + std::to_string(r.timestamp) + " [" +
                              std::to_string(r.payload.size()) + "]");
                // The payload is the input's own bytes, where the record put them.
                if (!r.payload.empty()) {
                    // Timestamp and fill both come from i, so a payload view that points at the
                    // wrong bytes shows up without a second table of expected contents.
                    ASSERT_EQ(r.payload[0], static_cast<uint8_t>(r.timestamp)) << i;
                }
            }
            // offsets covers the 6000 records of the loop only; the final whole event has index
            // 6000 and no entry.
            if (i < offsets.size()) {
                ASSERT_EQ(r.offset, offsets[i]) << i;
            }
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(reader.error(), "t.qmtb: truncated id record at offset " + std::to_string(fault_at + 17) +
                                      ": 9 name bytes announced, 4 left");
        // The message names the start of the cut record, while offset() stands at the end of the
        // input.
        EXPECT_EQ(reader.offset(), t.size());
    }
    std::fclose(tmp);
}

// The expected bytes are spelled out by hand in good_prefix(), so the writer is not compared with
// itself.
TEST(TraceWriterTest, WritesTheBytesOfTheFormat) {
    TraceWriter w;
    w.write_header();
    w.write_id(0, test::kDestroyed);
    // The session ids 7 and 8 as four little-endian bytes.
    const uint8_t seven[] = {7, 0, 0, 0};
    const uint8_t eight[] = {8, 0, 0, 0};
    w.write_event(0, 100, seven);
    w.write_event(0, 250, eight);
    EXPECT_EQ(w.bytes(), good_prefix().bytes());
}

TEST(TraceWriterTest, LargeRecordsSurviveTheStreamedReader) {
    // Payloads larger than the reader's chunk must come out whole.
    TraceWriter w;
    w.write_header();
    std::vector<uint8_t> big(200000);
    // Seven is odd, so the pattern runs through all 256 byte values before it repeats. Bytes lost
    // or shifted at a chunk end show up unless the shift is a multiple of 256.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    w.write_id(5, "/castrelay/big");
    w.write_event(5, 1, big);
    w.write_event(5, 2, std::vector<uint8_t>(3, 0xAB));

    FILE* tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    ASSERT_EQ(std::fwrite(w.bytes().data(), 1, w.bytes().size(), tmp), w.bytes().size());
    std::fflush(tmp);
    ASSERT_EQ(::lseek(fileno(tmp), 0, SEEK_SET), 0);
    FdInput input(fileno(tmp));
    TraceReader reader(input, "big");
    ASSERT_TRUE(reader.read_header());
    Record r;
    // The first record is the id; the second call brings the large event that is compared below.
    ASSERT_EQ(reader.next(r), ReadStatus::record);
    ASSERT_EQ(reader.next(r), ReadStatus::record);
    EXPECT_EQ(std::vector<uint8_t>(r.payload.begin(), r.payload.end()), big);
    ASSERT_EQ(reader.next(r), ReadStatus::record);
    EXPECT_EQ(r.payload.size(), 3u);
    // The start of the third record: 8 for the header, 7 + 14 for the id record, then 17 + 200000
    // for the large event, which makes 200046.
    EXPECT_EQ(r.offset, 8u + 7 + 14 + 17 + big.size());
    EXPECT_EQ(reader.next(r), ReadStatus::end);
    EXPECT_EQ(reader.offset(), w.bytes().size());
    std::fclose(tmp);
}

// A mapped trace cut short by someone else while it is read.
class MappedInputTest : public ::testing::Test {
  protected:
    // Each event takes 17 + 16 = 33 bytes, so the file has 51 + 4000 * 33 = 132051 bytes and spans
    // many pages. It is mapped here, before a test cuts it, so that the cut happens under a live
    // mapping.
    void SetUp() override {
        path_ = test::scratch_dir() + "/cut.qmtb";
        TraceBytes t;
        t.header().id(0, test::kDestroyed);
        for (uint32_t i = 0; i < 4000; ++i) t.event(0, i, std::string(16, static_cast<char>('a' + i % 26)));
        test::write_file(path_, t.str());
        size_ = t.size();
        ASSERT_TRUE(file_.open(path_)) << file_.error();
    }
    // Shortens the file through its path. The mapping keeps its length, but whole pages beyond the
    // new end can no longer be read.
    void cut_to(off_t size) { ASSERT_EQ(::truncate(path_.c_str(), size), 0); }

    std::string path_;
    // The size as written, from which a test tells how close the reader is to the original end.
    size_t size_ = 0;
    MappedFile file_;
};

TEST_F(MappedInputTest, ReadingOnAfterACutIsAReadErrorNotACrash) {
    MappedInput input(file_);
    TraceReader reader(input, "cut.qmtb");
    ASSERT_TRUE(reader.read_header());
    Record r;
    // The id record and nine events end at offset 348, well inside the part that the cut leaves in
    // place.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(reader.next(r), ReadStatus::record);
    cut_to(8192);  // a page boundary: the next page is gone, not zeroed
    ReadStatus status;
    int more = 0;
    while ((status = reader.next(r)) == ReadStatus::record) ++more;
    EXPECT_EQ(status, ReadStatus::error);
    EXPECT_EQ(reader.fault(), ReadFault::io);
    // Only (8192 - 51) / 33, or 246, events lie whole below the cut, so coming near 4000 would
    // mean reading data that is gone.
    EXPECT_LT(more, 4000);
    EXPECT_TRUE(reader.error().starts_with("cut.qmtb: read error at offset ")) << reader.error();
    EXPECT_TRUE(reader.error().ends_with(": the file was cut to 8192 bytes while it was read"))
        << reader.error();
}

TEST_F(MappedInputTest, APayloadReadPastTheCutGivesZerosAndTheNextReadFails) {
    MappedInput input(file_);
    TraceReader reader(input, "cut.qmtb");
    ASSERT_TRUE(reader.read_header());
    Record r;
    for (int i = 0; i < 3990; ++i) ASSERT_EQ(reader.next(r), ReadStatus::record);
    // r still points into the mapping at event 3988, whose payload was filled with 'k'. A zero
    // read from it can therefore only come from the lost page.
    cut_to(0);
    // As a decoder in the plug-in reads it: the lost page reads as zeros.
    EXPECT_EQ(r.payload[0], 0);
    EXPECT_EQ(reader.next(r), ReadStatus::error);
    EXPECT_EQ(reader.fault(), ReadFault::io);
    EXPECT_TRUE(reader.error().ends_with(": the file was cut to 0 bytes while it was read"))
        << reader.error();
    // The payload was touched outside the reader, so the mapping itself has to remember the fault
    // for the next read to report it.
    EXPECT_TRUE(file_.faulted());
}

TEST_F(MappedInputTest, ACutNoReadRanIntoIsStillReportedAtTheEnd) {
    MappedInput input(file_);
    TraceReader reader(input, "cut.qmtb");
    ASSERT_TRUE(reader.read_header());
    Record r;
    ReadStatus status;
    // The file may be cut only once: a second call would use a later offset and make the file
    // longer again.
    bool cut = false;
    while ((status = reader.next(r)) == ReadStatus::record) {
        // Cut within the last page: its tail reads as zeros without a fault.
        if (!cut && reader.offset() + 100 > size_) {
            // The condition first holds at offset 131952, which puts the cut at 131992: one more
            // whole event and 7 bytes of the next. The zeros after that could pass for an empty
            // payload and then for record kind 0, so the reader has to report the cut and not a
            // format fault.
            cut_to(static_cast<off_t>(reader.offset() + 40));
            cut = true;
        }
    }
    EXPECT_EQ(status, ReadStatus::error);
    EXPECT_EQ(reader.fault(), ReadFault::io);
    // The size in the message depends on where the loop made the cut, so only the ending is
    // compared.
    EXPECT_TRUE(reader.error().ends_with(" bytes while it was read")) << reader.error();
}

TEST(MappedFileTest, ADirectoryIsNoInput) {
    MappedFile file;
    EXPECT_FALSE(file.open(test::scratch_dir()));
    // A directory is refused with the system's own error text and must not be reported as merely
    // not mappable.
    EXPECT_FALSE(file.not_mappable());
    EXPECT_EQ(file.error(), "Is a directory");
}

// The reader asks now and then, not before every record: it stops within the
// next 256 records, at a record boundary and without a fault.
TEST(TraceReaderTest, StopsSoonAfterTheCallerSaysSo) {
    TraceBytes t = good_prefix();
    // With 600 more events, a reader that ignored the request would run far past the bound of 256.
    for (int i = 0; i < 600; ++i) t.event(0, 300 + i, std::string_view("\x07\x00\x00\x00", 4));
    const std::vector<uint8_t> bytes = t.bytes();
    MemoryInput input(bytes.data(), bytes.size());
    TraceReader reader(input, "t.qmtb");
    bool stop = false;
    // The flag is captured by reference, so setting it between two calls of next() is enough for
    // the reader to see it.
    reader.stop_when([&stop] { return stop; });
    ASSERT_TRUE(reader.read_header());
    Record r;
    ASSERT_EQ(reader.next(r), ReadStatus::record);
    stop = true;
    int more = 0;
    while (reader.next(r) == ReadStatus::record) ++more;
    EXPECT_LT(more, 256);
    // Stopping ends the loop like an end of file does, with no fault recorded.
    EXPECT_EQ(reader.fault(), ReadFault::none);
    const uint64_t event_size = 17 + 4;
    // Past the header and the id record, each event takes 21 bytes, so a remainder would mean that
    // the reader stopped inside a record.
    EXPECT_EQ((reader.offset() - (8u + 7 + test::kDestroyed.size())) % event_size, 0u);
}

}  // namespace
}  // namespace qm::trace
