// The per-occurrence arena: blocks from its region while they fit, from the
// heap otherwise, and a region that starts over once everything is back.
#include "qm-json/engine/event_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qm-json/engine/converter.h"
#include "qm-json/formats/text_conversion.h"
#include "trace_bytes.h"
#include "trace_file/byte_input.h"

namespace qm::json::engine {
namespace {

// Takes blocks through the allocator table the arena hands out, passing the table's own self
// pointer, and watches from outside with owns() and region_used(). Blocks up to kLargest are
// expected from the region while it has room, larger ones from the heap. The region starts over
// when its last block is given back, or at reset(). A Block keeps what was written where, so that
// overlaps can be found afterwards. The last test takes the same two paths through a whole
// conversion.
struct Block {
    unsigned char* p;
    size_t size;
    unsigned char fill;
};

void* take(const Allocator_t* a, size_t size) { return a->allocate(a->self, size); }
void give(const Allocator_t* a, void* p) { a->deallocate(a->self, p); }

TEST(EventArenaTest, BlocksAreAlignedDistinctAndKeepTheirBytes) {
    EventArena arena;
    const Allocator_t* a = arena.allocator();
    std::vector<Block> blocks;
    // Zero stands here twice: even an empty block must get an address of its own, neither null nor
    // shared with another.
    const size_t sizes[] = {0, 1, 7, 16, 17, 40, 100, 4096, 4097, 10000, 3, 0};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        auto* p = static_cast<unsigned char*>(take(a, sizes[i]));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % EventArena::kAlignment, 0u) << sizes[i];
        EXPECT_EQ(arena.owns(p), sizes[i] <= EventArena::kLargest) << sizes[i];
        // The fill differs from block to block and starts at 1. The bytes are read back only once
        // all blocks are written, so a later block that overlaps an earlier one shows as a wrong
        // value.
        std::memset(p, static_cast<int>(i + 1), sizes[i]);
        blocks.push_back({p, sizes[i], static_cast<unsigned char>(i + 1)});
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (size_t j = 0; j < i; ++j) EXPECT_NE(blocks[i].p, blocks[j].p);
        for (size_t k = 0; k < blocks[i].size; ++k) ASSERT_EQ(blocks[i].p[k], blocks[i].fill) << i;
    }
    for (const Block& b : blocks) give(a, b.p);
}

TEST(EventArenaTest, RegionStartsOverOnceEveryBlockIsBack) {
    EventArena arena;
    const Allocator_t* a = arena.allocator();
    void* first = take(a, 24);
    void* second = take(a, 8);
    void* large = take(a, EventArena::kLargest + 1);
    give(a, first);
    // One region block is still out: nothing may be handed out twice.
    void* third = take(a, 24);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    // Now only third and the heap block are out, so giving back third must empty the region.
    give(a, second);
    give(a, third);
    EXPECT_EQ(arena.region_used(), 0u);
    // A heap block outstanding does not hold the region back.
    EXPECT_EQ(take(a, 24), first);
    give(a, first);
    give(a, large);
}

TEST(EventArenaTest, FullRegionFallsBackToTheHeap) {
    EventArena arena;
    const Allocator_t* a = arena.allocator();
    std::vector<void*> blocks;
    size_t from_heap = 0;
    // Asks for twice the region's size in total, so the region has to run out on the way.
    for (size_t taken = 0; taken < 2 * EventArena::kRegionSize; taken += 1000) {
        void* p = take(a, 1000);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xAB, 1000);
        from_heap += arena.owns(p) ? 0 : 1;
        blocks.push_back(p);
    }
    EXPECT_GT(from_heap, 0u);
    EXPECT_LT(from_heap, blocks.size());
    for (void* p : blocks) give(a, p);
    EXPECT_EQ(arena.region_used(), 0u);
    EXPECT_TRUE(arena.owns(take(a, 1000)));
    // The block taken in the check above was not given back; reset() drops it.
    arena.reset();
}

TEST(EventArenaTest, ResetStartsTheRegionOverWithBlocksOut) {
    EventArena arena;
    const Allocator_t* a = arena.allocator();
    void* first = take(a, 100);
    take(a, 100);  // abandoned: reset declares it unused
    arena.reset();
    EXPECT_EQ(arena.region_used(), 0u);
    EXPECT_EQ(take(a, 100), first);
    // Had reset() gone on counting the abandoned block, giving back this one would leave the
    // region in use.
    give(a, first);
    EXPECT_EQ(arena.region_used(), 0u);
}

// The converter decodes through the arena: a byte string past kLargest comes
// from the heap, the record around it from the region, and both go back.
TEST(EventArenaTest, ConverterDecodesLargeAndSmallRecords) {
    PluginSet plugins;
    ASSERT_TRUE(plugins.load(QM_TEST_PLUGIN)) << plugins.error();
    const size_t url_size = EventArena::kLargest + 904;
    std::string payload("\x05\x00\x00\x00", 4);
    // The length goes in as two bytes, low byte first, so url_size must stay below 65536.
    payload += static_cast<char>(url_size & 0xFF);
    payload += static_cast<char>(url_size >> 8);
    std::string expected_url;
    for (size_t i = 0; i < url_size; ++i) {
        // The byte wraps at 256: i = 37 gives 259, stored as 3. The expected text goes through
        // uint8_t, so it says 3 as well and not a negative char.
        payload += static_cast<char>(i * 7);
        expected_url += (i > 0 ? ", " : "") + std::to_string(static_cast<uint8_t>(i * 7));
    }
    test::TraceBytes trace;
    trace.header().id(0, "/castrelay/media_channel_load_media").id(1, test::kDestroyed);
    // Several rounds, so that later records are decoded after earlier blocks have gone back.
    for (int i = 0; i < 3; ++i) {
        trace.event(1, 10, std::string_view("\x07\x00\x00\x00", 4));
        trace.event(0, 20, payload);
    }

    std::string text;
    trace::MemoryInput input(trace.bytes().data(), trace.size());
    trace::TraceReader reader(input, "t.qmtb");
    output::TextBuffer out = output::TextBuffer::to_string(&text);
    ConvertOptions options;
    options.quiet = true;
    formats::convert_text(plugins, reader, "t.qmtb", out, "jsonl", options);
    out.flush();

    const std::string small =
        "{\"name\": \"/castrelay/network_session_destroyed\", \"timestamp\": 10, \"data\": {\"session_id\": "
        "7}}\n";
    const std::string large =
        "{\"name\": \"/castrelay/media_channel_load_media\", \"timestamp\": 20, \"data\": "
        "{\"session_id\": 5, \"url\": {\"size\": " +
        std::to_string(url_size) + ", \"data\": [" + expected_url + "]}}}\n";
    EXPECT_EQ(text, small + large + small + large + small + large);
}

}  // namespace
}  // namespace qm::json::engine
