/*
 * Checks that bounded reads stop at the end of the buffer and that a failure is lasting: after one
 * read too long, even a read of zero bytes fails.
 */
#include "quillmark/buffer/buffer_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

struct Step {
    size_t size;
    bool ok;
};

// Reads in turn from a reader over the 4 bytes 1 2 3 4; a failed read copies
// nothing.
void run(std::vector<Step> steps) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    BufferReader_t reader{bytes, bytes + 4};
    size_t consumed = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        std::array<uint8_t, 8> out;
        // The fill value differs from the source bytes 1 to 4, so a stray write shows.
        out.fill(0xEE);
        EXPECT_EQ(qm_do_buffer_read(&reader, out.data(), steps[i].size), steps[i].ok);
        for (size_t b = 0; b < out.size(); ++b) {
            const bool copied = steps[i].ok && b < steps[i].size;
            EXPECT_EQ(out[b], copied ? bytes[consumed + b] : 0xEE) << b;
        }
        // Also added after a failure, which does no harm: no later step in these lists succeeds,
        // so the offset is not used again.
        consumed += steps[i].size;
    }
}

TEST(BufferReader, ReadsUpToTheEndAndNoFurther) {
    run({{4, true}, {0, true}, {1, false}, {0, false}});
    run({{2, true}, {3, false}, {0, false}, {1, false}});
    run({{1, true}, {1, true}, {2, true}, {0, true}});
    // Asking for 5 of 4 bytes copies none of them.
    run({{5, false}, {0, false}});
}

TEST(BufferReader, EmptyReaderAllowsOnlyEmptyReads) {
    BufferReader_t reader{nullptr, nullptr};
    uint8_t out = 0;
    EXPECT_TRUE(qm_do_buffer_read(&reader, &out, 0));
    EXPECT_FALSE(qm_do_buffer_read(&reader, &out, 1));
    EXPECT_FALSE(qm_do_buffer_read(&reader, &out, 0));
}

TEST(BufferReader, HugeSizeDoesNotWrapAround) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    BufferReader_t reader{bytes, bytes + 4};
    uint8_t out = 0;
    // Adding SIZE_MAX to the position would wrap to just before it and seem to fit.
    EXPECT_FALSE(qm_do_buffer_read(&reader, &out, SIZE_MAX));
    EXPECT_FALSE(qm_do_buffer_read(&reader, &out, 0));
}

}  // namespace
