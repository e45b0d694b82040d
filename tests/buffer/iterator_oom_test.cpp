// The iterator when the heap runs out: creation hands out an inert iterator,
// and a map that cannot grow leaves the id unbound without stopping advance.
#include <gtest/gtest.h>

#include "capturing_logger.h"
#include "failing_heap.h"
#include "memory_source.h"
#include "quillmark/buffer/iterator.h"

namespace {

// The tests compare this object's address, so a lookup has to return the registered descriptor
// itself.
const ConsumerTraceEvent_t kFlush = {"/castrelay/audio_flush", nullptr, nullptr, nullptr};

TEST(IteratorCreateOutOfMemory, EveryFailureGivesAnInertIteratorAndFreesTheSourceOnce) {
    // Each round fails the k-th allocation of the creation, until a round passes in which none
    // failed. If creation allocates n times, the last round is k = n + 1.
    for (size_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        MemorySource source({MemoryItem::Id(1, "/castrelay/audio_flush"), MemoryItem::Data(1, 1)});
        const IBufferDataSource_t ds = source.source();
        EventIterator_t it{};
        failing_heap::fail_at(k);
        qm_buffer_iterator_create(&ds, &it);
        // Read before disarm, and disarmed before the checks, so that only the creation runs with
        // failures armed.
        const bool failed = failing_heap::failed();
        failing_heap::disarm();
        if (!failed) {
            ASSERT_NE(it.self, nullptr);
            it.free(it.self);
            EXPECT_EQ(source.frees(), 1);
            EXPECT_EQ(failing_heap::live_blocks(), 0);
            EXPECT_GT(k, 2u);  // the state, the tree and two maps were all obtained
            break;
        }
        EXPECT_EQ(it.self, nullptr);
        // The source is already freed by the failed creation, so the host has nothing left to
        // release.
        EXPECT_EQ(source.frees(), 1);
        EXPECT_EQ(failing_heap::live_blocks(), 0);

        // A host that goes on finds nothing to iterate and nothing to register.
        EXPECT_STREQ(it.iterator_type(it.self), "");
        qm_buffer_iterator_register_event(it.self, &kFlush);
        EXPECT_EQ(it.find_event_by_name(it.self, kFlush.name), nullptr);
        EXPECT_FALSE(it.advance(it.self));
        EXPECT_EQ(it.event_name(it.self), nullptr);
        EXPECT_EQ(it.event(it.self), nullptr);
        EXPECT_EQ(it.event_timestamp(it.self), 0u);
        // Both start with values that are not the expected ones, so the checks prove that the call
        // overwrote them.
        const void* data = &kFlush;
        size_t size = 7;
        qm_buffer_iterator_get_raw_data(it.self, &data, &size);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        // Freeing the inert iterator is allowed and must not free the source a second time; the
        // count stays at 1.
        it.free(it.self);
        EXPECT_EQ(source.frees(), 1);
        EXPECT_EQ(source.calls(), "f");
    }
}

TEST(IteratorAdvanceOutOfMemory, IdThatCannotBeBoundIsLoggedAndAdvanceGoesOn) {
    ScopedCapturingLogger log;
    // Two ids announce the same event, 500 and 2. Only the large one needs the map to grow, so the
    // small one can still be bound after the failure.
    MemorySource source({MemoryItem::Id(500, "/castrelay/audio_flush"), MemoryItem::Data(500, 1),
                         MemoryItem::Id(2, "/castrelay/audio_flush"), MemoryItem::Data(2, 2)});
    const IBufferDataSource_t ds = source.source();
    EventIterator_t it{};
    qm_buffer_iterator_create(&ds, &it);
    ASSERT_NE(it.self, nullptr);
    qm_buffer_iterator_register_event(it.self, &kFlush);

    // Armed after creation and registration, so the first allocation counted is made inside
    // advance.
    failing_heap::fail_at(1);  // the growth of the first map for id 500
    ASSERT_TRUE(it.advance(it.self));
    EXPECT_TRUE(failing_heap::failed());
    failing_heap::disarm();
    // Advance still stops at the data of id 500, which has neither descriptor nor name because the
    // binding failed.
    EXPECT_EQ(it.event(it.self), nullptr);
    EXPECT_EQ(it.event_name(it.self), nullptr);

    // The second call passes the announcement of id 2 and stops at its data, now bound to the
    // registered descriptor.
    ASSERT_TRUE(it.advance(it.self));
    EXPECT_EQ(it.event(it.self), &kFlush);
    it.free(it.self);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
    // The order counts too: first the failed binding, then the data that arrived for the unbound
    // id.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"out of memory binding event id 500 to the '/castrelay/audio_flush' "
                                        "event; its data stays unbound",
                                        "got data for an event with an unknown id: 500"}));
}

TEST(IteratorRegisterOutOfMemory, DescriptorIsNotRegisteredAndNothingIsLogged) {
    ScopedCapturingLogger log;
    MemorySource source;
    const IBufferDataSource_t ds = source.source();
    EventIterator_t it{};
    qm_buffer_iterator_create(&ds, &it);
    ASSERT_NE(it.self, nullptr);
    // Creation is complete by now, so the failure hits the first allocation of the registration.
    failing_heap::fail_at(1);
    qm_buffer_iterator_register_event(it.self, &kFlush);
    EXPECT_TRUE(failing_heap::failed());
    failing_heap::disarm();
    // The failed call must leave no partial entry behind for a lookup to find.
    EXPECT_EQ(it.find_event_by_name(it.self, kFlush.name), nullptr);
    EXPECT_TRUE(log.entries.empty());
    // With memory back, the same name registers without complaint.
    qm_buffer_iterator_register_event(it.self, &kFlush);
    // The retry has to work like a first registration, with no message about the earlier attempt.
    EXPECT_EQ(it.find_event_by_name(it.self, kFlush.name), &kFlush);
    EXPECT_TRUE(log.entries.empty());
    it.free(it.self);
    EXPECT_EQ(failing_heap::live_blocks(), 0);
}

}  // namespace
