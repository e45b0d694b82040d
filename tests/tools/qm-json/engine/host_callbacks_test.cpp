// The converter's callbacks that the library calls through its C frames:
// when memory runs out inside one, nothing may be thrown through the library;
// each callback reports the failure its own way. This executable replaces
// operator new so that a test can make it throw.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "qm-json/engine/host_logger.h"
#include "qm-json/engine/trace_data_source.h"
#include "qm-json/output/fast_stream.h"
#include "trace_bytes.h"
#include "trace_file/byte_input.h"
#include "trace_file/trace_reader.h"

namespace {

bool s_new_fails = false;

// While armed, every allocation through operator new fails.
struct NoMemory {
    NoMemory() { s_new_fails = true; }
    ~NoMemory() { s_new_fails = false; }
};

}  // namespace

void* operator new(std::size_t size) {
    if (s_new_fails) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qm::json::engine {
namespace {

TEST(HostCallbacksWithoutMemory, DataSourceStopsTheReadingWithAReadError) {
    const test::TraceBytes t = test::good_prefix();
    trace::MemoryInput input(t.bytes().data(), t.size());
    trace::TraceReader reader(input, "t.qmtb");
    ASSERT_TRUE(reader.read_header());
    TraceDataSource source(reader);
    const IBufferDataSource_t ds = source.interface();
    ASSERT_TRUE(ds.next(ds.self));
    EventId_t id{};
    bool got = true;
    {
        NoMemory none;
        got = ds.get_id(ds.self, &id);  // keeping the name needs memory
    }
    EXPECT_FALSE(got);
    EXPECT_FALSE(ds.next(ds.self));
    EXPECT_EQ(reader.fault(), trace::ReadFault::io);
    EXPECT_EQ(reader.error(), "t.qmtb: stopped at offset 51: out of memory keeping an event name");
}

TEST(HostCallbacksWithoutMemory, StreamFailsItsBufferInsteadOfThrowing) {
    std::string text;
    output::TextBuffer buffer = output::TextBuffer::to_string(&text);
    output::FastStream stream(buffer);
    const OutputStream_t* out = stream.stream();
    const std::string long_text(output::TextBuffer::kCapacity + 10, 'x');
    {
        NoMemory none;
        // Longer than the buffer's room: vsnprintf's text takes a string.
        out->write(out->self, "%s", long_text.c_str());
    }
    EXPECT_TRUE(buffer.failed());
    EXPECT_EQ(buffer.error_number(), ENOMEM);
    EXPECT_STREQ(out->error(out->self), std::strerror(ENOMEM));
}

TEST(HostCallbacksWithoutMemory, LoggerWritesAShortLineInsteadOfThrowing) {
    HostLogger logger("t.qmtb", false);
    ILogger_t* l = logger.logger();
    const LogEntry_t entry{QM_LOG_ERROR, {"buffer_iterator", "f", "fn", 1}, "got data for an unknown id: 3"};
    testing::internal::CaptureStderr();
    {
        NoMemory none;
        l->log(l->self, &entry);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qm-json: data problem (no memory to show the message)\n");
}

}  // namespace
}  // namespace qm::json::engine
