/*
 * Runs a buffer iterator over in-memory items and checks what an advance leaves as the current
 * event, what gets logged and how the data source is called. The fixture ties the parts together:
 * create() builds the source, makes the iterator over it and registers descriptors, and the short
 * helpers forward to the iterator's function table. Items are taken in list order: an id record
 * ties a number to a name, and a data record becomes the current event. The test at the end does
 * without the fixture because it swaps the process-wide logger itself.
 */
#include "quillmark/buffer/iterator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capturing_logger.h"
#include "memory_source.h"

namespace {

using Strings = std::vector<std::string>;

const ConsumerTraceEvent_t kFlush = {"/castrelay/audio_flush", nullptr, nullptr, nullptr};
// Same name as kFlush at another address, so comparing pointers tells which of two registrations
// won.
const ConsumerTraceEvent_t kFlushAgain = {"/castrelay/audio_flush", nullptr, nullptr, nullptr};
const ConsumerTraceEvent_t kPlay = {"/castrelay/media_channel_play", nullptr, nullptr, nullptr};

// The text %p gives is implementation-defined, so the expected log message is put together at run
// time.
std::string pointer_text(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// One iterator over a memory source, with its log entries captured.
class IteratorTest : public ::testing::Test {
  protected:
    // Call it once per test: a second call would overwrite it_ without freeing the first iterator.
    // The descriptors are registered before the first advance, so id records in the list can
    // already find them. The local ds is gone once this returns, so the tests rely on the iterator
    // not keeping its address.
    void create(std::vector<MemoryItem> items, std::vector<const ConsumerTraceEvent_t*> events = {&kFlush}) {
        source_ = MemorySource(std::move(items));
        const IBufferDataSource_t ds = source_.source();
        qm_buffer_iterator_create(&ds, &it_);
        ASSERT_NE(it_.self, nullptr);
        for (const ConsumerTraceEvent_t* e : events) qm_buffer_iterator_register_event(it_.self, e);
    }
    // A null self means that the test has freed the iterator itself, or that none was created.
    void TearDown() override {
        if (it_.self != nullptr) it_.free(it_.self);
    }

    bool advance() { return it_.advance(it_.self); }
    const char* name() { return it_.event_name(it_.self); }
    const ConsumerTraceEvent_t* event() { return it_.event(it_.self); }
    uint64_t timestamp() { return it_.event_timestamp(it_.self); }
    // Starts from values that are neither null nor 0, so a null and 0 result shows that the call
    // wrote both.
    std::pair<const void*, size_t> raw() {
        const void* data = reinterpret_cast<const void*>(0x1);
        size_t size = 12345;
        qm_buffer_iterator_get_raw_data(it_.self, &data, &size);
        return {data, size};
    }
    void expect_empty_current() {
        EXPECT_EQ(name(), nullptr);
        EXPECT_EQ(event(), nullptr);
        EXPECT_EQ(timestamp(), 0u);
        EXPECT_EQ(raw(), std::make_pair(static_cast<const void*>(nullptr), size_t{0}));
    }

    // Has to be in place before create() runs, because an iterator goes on using the logger that
    // was current when it was made.
    ScopedCapturingLogger log_;
    MemorySource source_;
    EventIterator_t it_{};
};

TEST_F(IteratorTest, FreshIteratorIsABufferIteratorWithNothingCurrent) {
    create({});
    EXPECT_STREQ(it_.iterator_type(it_.self), "buffer");
    EXPECT_FALSE(advance());
    expect_empty_current();
    // One letter per call on the source: a single next that found nothing, and no request for data
    // or id after it.
    EXPECT_EQ(source_.calls(), "n");
    EXPECT_TRUE(log_.entries.empty());
}

TEST_F(IteratorTest, AnnouncedRegisteredIdGivesItsDescriptor) {
    // An array of its own, so its address differs from kFlush.name and the name check below can
    // tell the two apart.
    static const char name_in_trace[] = "/castrelay/audio_flush";
    create({MemoryItem::Id(7, name_in_trace), MemoryItem::Data(7, 99, {1, 2, 3})});
    ASSERT_TRUE(advance());
    EXPECT_EQ(event(), &kFlush);
    EXPECT_EQ(name(), kFlush.name);  // the descriptor's own name, not the trace's copy
    EXPECT_EQ(timestamp(), 99u);
    const auto [data, size] = raw();
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(static_cast<const uint8_t*>(data)[2], 3);
    // In the call string below, the first n reaches the id record, which refuses d and answers i;
    // the second n reaches the data record, which answers d; the last n is this failing advance.
    EXPECT_FALSE(advance());
    // An id record is consumed inside advance; every item is asked for data
    // before it is asked for an id.
    EXPECT_EQ(source_.calls(), "ndindn");
    EXPECT_TRUE(log_.entries.empty());
}

TEST_F(IteratorTest, AnnouncedUnregisteredNameComesWithoutDescriptorOrLog) {
    static const char other[] = "/castrelay/not_in_catalogue";
    create({MemoryItem::Id(3, other), MemoryItem::Data(3, 5)});
    ASSERT_TRUE(advance());
    // EXPECT_EQ on char pointers compares addresses, so the iterator must hand back the source's
    // own name, not a copy of its text.
    EXPECT_EQ(name(), other);
    EXPECT_EQ(event(), nullptr);
    EXPECT_TRUE(log_.entries.empty());
}

TEST_F(IteratorTest, UnknownIdIsLoggedAndStillReturned) {
    // Neither id is announced, so both occurrences are unknown. They still become current, with
    // timestamp and payload, so a caller can go on past them.
    create({MemoryItem::Data(5, 77, {9}), MemoryItem::Data(4000, 78)});
    ASSERT_TRUE(advance());
    EXPECT_EQ(name(), nullptr);
    EXPECT_EQ(event(), nullptr);
    EXPECT_EQ(timestamp(), 77u);
    EXPECT_EQ(raw().second, 1u);
    ASSERT_TRUE(advance());
    EXPECT_EQ(log_.messages(), (Strings{"got data for an event with an unknown id: 5",
                                        "got data for an event with an unknown id: 4000"}));
    const CapturedEntry& e = log_.entries[0];
    EXPECT_EQ(e.severity, QM_LOG_ERROR);
    EXPECT_EQ(e.component, "buffer_iterator");
    EXPECT_EQ(e.func, "buffer_advance");
    // A fragment is enough here, since the recorded path can vary with the build.
    EXPECT_NE(e.file.find("iterator"), std::string::npos);
    EXPECT_GT(e.line, 0);
}

TEST_F(IteratorTest, RepeatedIdIsLoggedEvenWithTheSameNameAndTheLaterRecordWins) {
    // Equal text in separate arrays: the address check after the first advance can then show that
    // the second record replaced the first although the names match.
    static const char first[] = "/castrelay/not_in_catalogue";
    static const char second[] = "/castrelay/not_in_catalogue";
    static const char third[] = "/castrelay/audio_flush";
    create({MemoryItem::Id(2, first), MemoryItem::Id(2, second), MemoryItem::Data(2, 1),
            MemoryItem::Id(2, third), MemoryItem::Data(2, 2)});
    ASSERT_TRUE(advance());
    EXPECT_EQ(name(), second);
    EXPECT_EQ(event(), nullptr);
    // Takes the third record, which moves id 2 to a registered name. The log entry for it quotes
    // the name the id had until then.
    ASSERT_TRUE(advance());
    EXPECT_EQ(event(), &kFlush);
    EXPECT_EQ(log_.messages(),
              (Strings{"got event id 2 for the '/castrelay/not_in_catalogue' event, but the id was already "
                       "assigned to '/castrelay/not_in_catalogue'",
                       "got event id 2 for the '/castrelay/audio_flush' event, but the id was already "
                       "assigned to '/castrelay/not_in_catalogue'"}));
    EXPECT_EQ(log_.entries[0].func, "buffer_advance");
}

TEST_F(IteratorTest, IdAnnouncedBeforeRegistrationStaysUnboundUntilAnnouncedAgain) {
    create({MemoryItem::Id(1, "/castrelay/media_channel_play"), MemoryItem::Data(1, 1),
            MemoryItem::Id(1, "/castrelay/media_channel_play"), MemoryItem::Data(1, 2)},
           {});
    // The descriptor is looked up when the id record is read, not when data arrives. Registering
    // kPlay afterwards therefore leaves id 1 unbound until the second id record repeats the
    // lookup.
    ASSERT_TRUE(advance());
    EXPECT_EQ(event(), nullptr);
    qm_buffer_iterator_register_event(it_.self, &kPlay);
    ASSERT_TRUE(advance());
    EXPECT_EQ(event(), &kPlay);
}

TEST_F(IteratorTest, RepeatedRegistrationIsLoggedAndTheNewDescriptorWins) {
    create({}, {&kFlush, &kFlushAgain});
    EXPECT_EQ(it_.find_event_by_name(it_.self, "/castrelay/audio_flush"), &kFlushAgain);
    ASSERT_EQ(log_.entries.size(), 1u);
    EXPECT_EQ(log_.entries[0].msg, "attempting to register event '/castrelay/audio_flush' with data " +
                                       pointer_text(&kFlushAgain) + ", previously registered with " +
                                       pointer_text(&kFlush));
    EXPECT_EQ(log_.entries[0].func, "qm_buffer_iterator_register_event");
    EXPECT_EQ(log_.entries[0].component, "buffer_iterator");
}

TEST_F(IteratorTest, FindEventByNameMatchesWholeNamesOnly) {
    create({}, {&kFlush, &kPlay});
    EXPECT_EQ(it_.find_event_by_name(it_.self, "/castrelay/media_channel_play"), &kPlay);
    // The near misses stop short of a registered name, run past it or differ in letter case.
    for (const char* missing :
         {"/castrelay/audio", "/castrelay/audio_flushes", "/CASTRELAY/audio_flush", ""}) {
        EXPECT_EQ(it_.find_event_by_name(it_.self, missing), nullptr) << missing;
    }
}

TEST_F(IteratorTest, RawDataFillsOnlyTheOutPointersGiven) {
    create({MemoryItem::Id(1, "/castrelay/audio_flush"), MemoryItem::Data(1, 1, {4, 5})});
    ASSERT_TRUE(advance());
    // Either out pointer may be null, and so may both; the calls after it leave out one at a time.
    qm_buffer_iterator_get_raw_data(it_.self, nullptr, nullptr);
    size_t size = 0;
    qm_buffer_iterator_get_raw_data(it_.self, nullptr, &size);
    EXPECT_EQ(size, 2u);
    const void* data = nullptr;
    qm_buffer_iterator_get_raw_data(it_.self, &data, nullptr);
    EXPECT_NE(data, nullptr);
}

TEST_F(IteratorTest, LargeIdsGrowBothMaps) {
    // A map that reaches id 1000 also has a slot for 999. That slot was never filled, so data for
    // 999 must count as unknown.
    create({MemoryItem::Id(1000, "/castrelay/audio_flush"), MemoryItem::Id(64, "/castrelay/other"),
            MemoryItem::Data(1000, 1), MemoryItem::Data(64, 2), MemoryItem::Data(999, 3)});
    ASSERT_TRUE(advance());
    EXPECT_EQ(event(), &kFlush);
    ASSERT_TRUE(advance());
    EXPECT_STREQ(name(), "/castrelay/other");
    ASSERT_TRUE(advance());
    EXPECT_EQ(name(), nullptr);
    EXPECT_EQ(log_.messages(), Strings{"got data for an event with an unknown id: 999"});
}

TEST_F(IteratorTest, ItemsOfNeitherKindAreSkippedSilently) {
    create({MemoryItem::Id(1, "/castrelay/audio_flush"), MemoryItem::Neither(), MemoryItem::Neither(),
            MemoryItem::Data(1, 8), MemoryItem::Neither()});
    // A single advance passes the id record and both items of neither kind before it stops at the
    // data.
    ASSERT_TRUE(advance());
    EXPECT_EQ(event(), &kFlush);
    EXPECT_EQ(timestamp(), 8u);
    EXPECT_FALSE(advance());
    EXPECT_TRUE(log_.entries.empty());
}

TEST_F(IteratorTest, FalseAfterConsumedItemsLeavesCurrentEventEmpty) {
    create({MemoryItem::Id(1, "/castrelay/audio_flush"), MemoryItem::Data(1, 8), MemoryItem::Neither()});
    ASSERT_TRUE(advance());
    // The trailing item is taken before the source runs out, and taking an item drops the previous
    // event. In the next test the source ends at once, so the event stays.
    EXPECT_FALSE(advance());
    expect_empty_current();
}

TEST_F(IteratorTest, FalseAtOnceKeepsThePreviousEventAndLaterItemsAreFollowed) {
    create({MemoryItem::Id(1, "/castrelay/audio_flush"), MemoryItem::Data(1, 8)});
    ASSERT_TRUE(advance());
    // The first next already returns false, so nothing is taken and the event with timestamp 8
    // remains current.
    EXPECT_FALSE(advance());
    EXPECT_EQ(timestamp(), 8u);
    // No end-of-data flag: a source that gained items is read further.
    source_.add(MemoryItem::Data(1, 9));
    ASSERT_TRUE(advance());
    EXPECT_EQ(timestamp(), 9u);
}

// Nulls that a host's data or a plug-in can hand over are bad data: passed
// over, never followed; only the occurrence of the unbound id is logged.
TEST_F(IteratorTest, NullNamesAndDescriptorsArePassedOver) {
    const ConsumerTraceEvent_t nameless = {nullptr, nullptr, nullptr, nullptr};
    // The null name leaves id 3 unbound, so its first occurrence is logged as unknown. The later
    // record then counts as a first announcement, which is why no message about an id already
    // assigned is expected.
    create({MemoryItem::Id(3, nullptr), MemoryItem::Data(3, 30), MemoryItem::Id(3, "/castrelay/audio_flush"),
            MemoryItem::Data(3, 31)},
           {&kFlush, nullptr, &nameless});
    EXPECT_EQ(it_.find_event_by_name(it_.self, nullptr), nullptr);
    ASSERT_TRUE(advance());
    EXPECT_EQ(name(), nullptr);
    EXPECT_EQ(event(), nullptr);
    ASSERT_TRUE(advance());
    EXPECT_EQ(event(), &kFlush);
    EXPECT_FALSE(advance());
    EXPECT_EQ(log_.messages(), (Strings{"got data for an event with an unknown id: 3"}));
}

TEST_F(IteratorTest, FreeCallsTheSourcesFreeOnce) {
    create({});
    it_.free(it_.self);
    // Keeps TearDown from freeing the iterator a second time.
    it_.self = nullptr;
    EXPECT_EQ(source_.frees(), 1);
    EXPECT_EQ(source_.calls(), "f");
}

TEST(IteratorLogger, IteratorKeepsTheLoggerOfItsCreation) {
    CapturingLogger at_creation;
    CapturingLogger later;
    qm_set_logger(&at_creation.logger);
    // Id 1 is never announced, so the advance logs one line, and that line shows which logger is
    // in use.
    MemorySource source({MemoryItem::Data(1, 1)});
    const IBufferDataSource_t ds = source.source();
    EventIterator_t it{};
    qm_buffer_iterator_create(&ds, &it);
    qm_set_logger(&later.logger);
    ASSERT_TRUE(it.advance(it.self));
    it.free(it.self);
    // Both capturing loggers are locals, so the process-wide pointer must let go of them before
    // they are destroyed.
    qm_set_logger(nullptr);
    EXPECT_EQ(at_creation.entries.size(), 1u);
    EXPECT_TRUE(later.entries.empty());
}

}  // namespace
