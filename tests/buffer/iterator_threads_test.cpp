// Iterators on several threads at once, each with its own data source, from
// the very start of the process: their creations race for the first
// qm_get_logger, and their first log lines race for the default logger's
// first clock reading. Under ThreadSanitizer any unsynchronised access fails
// the run (its report goes to the captured standard error; rerun with
// TSAN_OPTIONS=log_path=FILE to read it); everywhere the results must be
// those of one thread alone. The executable holds this one test, so that
// nothing has logged before it.
#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memory_source.h"
#include "quillmark/buffer/iterator.h"
#include "quillmark/logger.h"

extern "C" void quillmark_register_events(void* iter, const char* iter_type);

namespace {

constexpr int kThreads = 8;
constexpr int kUnknownPerThread = 3;

struct Outcome {
    ILogger_t* logger = nullptr;
    std::vector<std::string> names;
    int occurrences = 0;
};

void drive(int t, std::latch& start, Outcome& out) {
    // Each thread announces the same id under its own name, and uses ids
    // nobody announces, which the iterator logs.
    std::vector<MemoryItem> items;
    items.push_back(MemoryItem::Id(1, "/castrelay/network_session_destroyed"));
    for (int k = 0; k < kUnknownPerThread; ++k) {
        items.push_back(MemoryItem::Data(1, 10 * k, {static_cast<uint8_t>(t), 0, 0, 0}));
        items.push_back(MemoryItem::Data(static_cast<uint32_t>(100 + t), 10 * k + 5));
    }
    MemorySource source(std::move(items));
    const IBufferDataSource_t ds = source.source();
    start.arrive_and_wait();
    EventIterator_t it{};
    qm_buffer_iterator_create(&ds, &it);
    ASSERT_NE(it.self, nullptr);
    out.logger = qm_get_logger();
    quillmark_register_events(it.self, it.iterator_type(it.self));
    while (it.advance(it.self)) {
        ++out.occurrences;
        const char* name = it.event_name(it.self);
        out.names.push_back(name != nullptr ? name : "(unknown)");
    }
    it.free(it.self);
}

TEST(IteratorThreads, OwnIteratorsRaceTheFirstLoggerAndTheFirstTimestamp) {
    testing::internal::CaptureStderr();
    std::latch start(kThreads);
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(drive, t, std::ref(start), std::ref(outcomes[t]));
    for (std::thread& th : threads) th.join();
    const std::string err = testing::internal::GetCapturedStderr();

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(outcomes[t].logger, outcomes[0].logger);
        EXPECT_EQ(outcomes[t].occurrences, 2 * kUnknownPerThread);
        for (int k = 0; k < kUnknownPerThread; ++k) {
            EXPECT_EQ(outcomes[t].names[2 * k], "/castrelay/network_session_destroyed");
            EXPECT_EQ(outcomes[t].names[2 * k + 1], "(unknown)");
        }
    }
    EXPECT_EQ(qm_get_logger(), outcomes[0].logger);

    // One whole line per log call; exactly one thread's first line took the
    // first reading, and no line lies before it.
    const std::regex line_pattern(
        "(\\d+\\.\\d{3}) \\[error/buffer_iterator\\]: got data for an event with an unknown id: (\\d+)");
    std::istringstream lines(err);
    std::string line;
    std::vector<int> per_id(kThreads, 0);
    int at_start = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_pattern)) << line;
        at_start += m[1] == "0.000" ? 1 : 0;
        const int id = std::stoi(m[2]) - 100;
        ASSERT_TRUE(id >= 0 && id < kThreads) << line;
        ++per_id[id];
    }
    EXPECT_GE(at_start, 1);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_id[t], kUnknownPerThread) << t;
}

}  // namespace
