// Registering the catalogue with a buffer iterator through the plug-in entry
// point: which iterator types register, in what order, under which names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capturing_logger.h"
#include "castrelay_catalogue.h"
#include "memory_source.h"
#include "occurrence.h"
#include "quillmark/buffer/iterator.h"
#include "quillmark/plugin.h"

namespace {

// Each test starts with a new iterator over its own source. TearDown runs before the members are
// destroyed, so the iterator is freed while the source and the logger still exist.
class Registration : public testing::Test {
  protected:
    void SetUp() override {
        const IBufferDataSource_t ds = source_.source();
        qm_buffer_iterator_create(&ds, &it_);
        ASSERT_NE(it_.self, nullptr);
    }
    void TearDown() override { it_.free(it_.self); }

    const ConsumerTraceEvent_t* find(const char* name) const {
        return it_.find_event_by_name(it_.self, name);
    }

    ScopedCapturingLogger log_;
    MemorySource source_;
    // Value-initialised, so self stays null until the create call fills it in; the assertion in
    // SetUp relies on that to notice a failed creation.
    EventIterator_t it_{};
};

TEST_F(Registration, BufferRegistersEveryEventUnderItsName) {
    quillmark_register_events(it_.self, "buffer");
    // A name that is already registered would leave a log entry, so an empty log shows that the
    // names in one registration do not collide.
    EXPECT_TRUE(log_.entries.empty());
    for (const catalogue::Event& e : catalogue::kEvents) {
        SCOPED_TRACE(e.name);
        const ConsumerTraceEvent_t* d = find(e.name);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name, e.name);
        EXPECT_EQ(d->to_json, e.to_json);
        EXPECT_NE(d->get_data, nullptr);
        EXPECT_NE(d->free_data, nullptr);
    }
}

// A second registration logs every name once more, which shows the order.
TEST_F(Registration, RegistersInCatalogueOrder) {
    // The first call is silent; the messages read below come from the second one.
    quillmark_register_events(it_.self, "buffer");
    quillmark_register_events(it_.self, "buffer");
    std::vector<std::string> names;
    for (const std::string& m : log_.messages()) {
        // The name stands between the first two single quotes: begin is one past the opening
        // quote, and the length is the distance to the closing one. In a message without quotes,
        // find gives npos, begin wraps to 0 and the whole message is taken as the name, which then
        // fails the comparison.
        const size_t begin = m.find('\'') + 1;
        names.push_back(m.substr(begin, m.find('\'', begin) - begin));
    }
    // Must stop the test on a mismatch, because front() and back() need an entry and the loop
    // indexes kEvents by position in names.
    ASSERT_EQ(names.size(), catalogue::kEventCount);
    // The two ends are spelled out here, so a reordering of the catalogue table fails too,
    // although the loop below would follow it.
    EXPECT_EQ(names.front(), "/castrelay/network_session_created");
    EXPECT_EQ(names.back(), "/castrelay/media_audio_queue_push_packet");
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], catalogue::kEvents[i].name) << i;
}

TEST_F(Registration, EventsShareTheDecoderOfTheirRecordAndNothingElse) {
    quillmark_register_events(it_.self, "buffer");
    for (const catalogue::Event& a : catalogue::kEvents) {
        for (const catalogue::Event& b : catalogue::kEvents) {
            if (&a == &b) continue;
            // Checked in both directions: events of one record must share get_data and free_data,
            // and events of different records must not.
            const bool same_record = a.record == b.record;
            EXPECT_EQ(find(a.name)->get_data == find(b.name)->get_data, same_record)
                << a.name << " " << b.name;
            EXPECT_EQ(find(a.name)->free_data == find(b.name)->free_data, same_record)
                << a.name << " " << b.name;
            EXPECT_NE(find(a.name), find(b.name));
            EXPECT_NE(find(a.name)->to_json, find(b.name)->to_json);
        }
    }
}

TEST_F(Registration, OnlyExactNamesFindADescriptor) {
    quillmark_register_events(it_.self, "buffer");
    // One name each for a changed capital, a missing last character, an extra one, a missing
    // leading slash and the bare prefix.
    for (const char* name : {"/castrelay/Audio_flush", "/castrelay/audio_flus", "/castrelay/audio_flush_",
                             "castrelay/audio_flush", "/castrelay/"}) {
        EXPECT_EQ(find(name), nullptr) << name;
    }
}

// Each type is handed over in a block of exactly its bytes, so a comparison
// that reads past the first difference shows under the address sanitizer.
TEST_F(Registration, OnlyTheTypeBufferRegisters) {
    // Empty bytes stand for a null type pointer. The row without a NUL allows a look at its seven
    // bytes, enough to meet 'x' where "buffer" ends, and nothing beyond.
    const struct {
        const char* what;
        std::vector<char> bytes;
        bool registers;
    } cases[] = {
        {"exact", {'b', 'u', 'f', 'f', 'e', 'r', '\0'}, true},
        {"capital", {'B', 'u', 'f', 'f', 'e', 'r', '\0'}, false},
        {"trailing blank", {'b', 'u', 'f', 'f', 'e', 'r', ' ', '\0'}, false},
        {"longer", {'b', 'u', 'f', 'f', 'e', 'r', 'x', '\0'}, false},
        {"longer, seven bytes read at most", {'b', 'u', 'f', 'f', 'e', 'r', 'x'}, false},
        {"prefix", {'b', 'u', 'f', '\0'}, false},
        {"empty", {'\0'}, false},
        {"none (a null pointer)", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new iterator for each case, since the events registered by the "exact" row would
        // otherwise still be found in the rows after it.
        EventIterator_t it{};
        MemorySource source;
        const IBufferDataSource_t ds = source.source();
        qm_buffer_iterator_create(&ds, &it);
        auto type = std::make_unique<char[]>(c.bytes.size());
        if (!c.bytes.empty()) std::memcpy(type.get(), c.bytes.data(), c.bytes.size());
        quillmark_register_events(it.self, c.bytes.empty() ? nullptr : type.get());
        size_t found = 0;
        for (const catalogue::Event& e : catalogue::kEvents) {
            found += it.find_event_by_name(it.self, e.name) != nullptr ? 1 : 0;
        }
        // Counting the names found makes a partial registration fail as well: the outcome must be
        // the whole catalogue or nothing.
        EXPECT_EQ(found, c.registers ? catalogue::kEvents.size() : 0u);
        it.free(it.self);
    }
    // A refused type must also be refused silently.
    EXPECT_TRUE(log_.entries.empty());
}

}  // namespace
