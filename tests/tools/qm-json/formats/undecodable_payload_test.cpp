// An occurrence that did not decode is written with its payload as hex, in
// every text format: exactly, and a piece at a time, so that a payload of
// hundreds of MiB costs no string twice its size. This executable replaces
// operator new to see the largest block asked for while one is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qm-json/formats/registry.h"
#include "qm-json/output/text_buffer.h"

namespace {

bool s_watching = false;
size_t s_largest = 0;

// While it lives, the largest block operator new is asked for.
struct LargestBlock {
    LargestBlock() {
        s_largest = 0;
        s_watching = true;
    }
    ~LargestBlock() { s_watching = false; }
    size_t bytes() const { return s_largest; }
};

}  // namespace

// The replacements pair malloc with free by design; GCC 12 at -O2 sees the
// pair through inlining and warns all the same (-Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (s_watching) s_largest = std::max(s_largest, size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace qm::json::formats {
namespace {

// The one occurrence's text in the format, and the largest block asked for
// while it was written.
struct Written {
    std::string text;
    unsigned long long bytes = 0;
    size_t largest_block = 0;
};

Written write_undecodable(const char* format, const std::vector<uint8_t>& payload, bool keep_text) {
    const FormatRow* row = find_format(format);
    EXPECT_NE(row, nullptr) << format;
    Written w;
    const Settings settings;
    output::TextBuffer out =
        keep_text ? output::TextBuffer::to_string(&w.text) : output::TextBuffer::discard();
    const auto sink = row->text_sink(out, settings);
    engine::Occurrence occ;
    occ.timestamp = 5;
    occ.id = 9;
    occ.raw = payload;
    sink->begin();
    {
        const LargestBlock largest;
        sink->undecoded(occ, "id never announced");
        w.largest_block = largest.bytes();
    }
    sink->end();
    out.flush();
    w.bytes = out.total();
    return w;
}

TEST(UndecodablePayload, IsWrittenAsHexAPieceAtATimeInEveryTextFormat) {
    const std::vector<uint8_t> small = {0x00, 0xab, 0xff};
    std::vector<uint8_t> large(8u << 20);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
    for (const char* format : {"jsonl", "json", "flat", "chrome"}) {
        SCOPED_TRACE(format);
        const Written w = write_undecodable(format, small, true);
        const size_t at = w.text.find("\"raw\": \"00abff\"");
        EXPECT_NE(at, std::string::npos) << w.text;
        EXPECT_NE(w.text.find("\"error\": \"id never announced\"", at), std::string::npos) << w.text;
        if (format == std::string("json") || format == std::string("chrome")) {
            EXPECT_TRUE(nlohmann::json::accept(w.text)) << w.text;
        } else {
            EXPECT_TRUE(nlohmann::json::accept(w.text.substr(0, w.text.size() - 1))) << w.text;
        }

        // The large payload: the same text but for the hex, and no block
        // near its size.
        const Written big = write_undecodable(format, large, false);
        EXPECT_EQ(big.bytes, w.bytes + 2 * (large.size() - small.size()));
        EXPECT_LT(big.largest_block, large.size() / 8);
    }
}

}  // namespace
}  // namespace qm::json::formats
