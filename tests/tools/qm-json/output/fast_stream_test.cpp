// The converter's output stream against vsnprintf, byte for byte, on both of
// its paths: formats read anew on every call, and formats remembered by
// address because they lie in read-only segments.
#include "qm-json/output/fast_stream.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "qm-json/engine/plugin_set.h"
#include "qm-json/output/readonly_segments.h"

namespace qm::json::output {
namespace {

std::string reference(const char* format, ...) QM_PRINTF_LIKE(1, 2);
std::string reference(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char buf[512];
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return std::string(buf, static_cast<size_t>(n));
}

// This test program's own read-only segments, where its string literals lie.
const ReadOnlySegments& own_segments() {
    static const ReadOnlySegments* segments = [] {
        auto* s = new ReadOnlySegments;
        EXPECT_TRUE(s->add_object(::dlopen(nullptr, RTLD_NOW)));
        return s;
    }();
    return *segments;
}

// A stream kept across calls, so that remembered formats are used again.
class Capture {
  public:
    Capture(NonFinite mode, const ReadOnlySegments* segments)
        : buffer_(TextBuffer::to_string(&text_)), stream_(buffer_, mode, segments) {}

    template <typename... Args>
    std::string write(const char* format, Args... args) {
        const OutputStream_t* out = stream_.stream();
        out->write(out->self, format, args...);
        buffer_.flush();
        return std::exchange(text_, {});
    }
    const FastStream& stream() const { return stream_; }

  private:
    std::string text_;
    TextBuffer buffer_;
    FastStream stream_;
};

class FastStreamTest : public ::testing::Test {
  protected:
    // What the stream makes of one call, on a fresh stream.
    template <typename... Args>
    std::string fast(NonFinite mode, const char* format, Args... args) {
        return Capture(mode, nullptr).write(format, args...);
    }

    // Each call goes through a stream that reads the format every time, and
    // twice through one that remembers it (learning it, then finding it).
    template <typename... Args>
    void expect_same(const char* format, Args... args) {
        const std::string expected = reference(format, args...);
        EXPECT_EQ(uncached_.write(format, args...), expected) << "format " << format;
        EXPECT_EQ(cached_.write(format, args...), expected) << "format " << format << ", learning";
        EXPECT_EQ(cached_.write(format, args...), expected) << "format " << format << ", remembered";
    }

    Capture uncached_{NonFinite::printf_text, nullptr};
    Capture cached_{NonFinite::printf_text, &own_segments()};
};

TEST_F(FastStreamTest, IntegerConversionsMatchAtTheirLimits) {
    for (unsigned v : {0u, 1u, 9u, 10u, 99u, 100u, 4294967295u, 2147483648u, 999999999u, 1000000000u}) {
        expect_same("%u", v);
    }
    for (int v : {0, -1, 1, INT_MIN, INT_MAX, -10, -9, -99, -100}) expect_same("%i", v);
    for (unsigned long v : {0ul, 1ul, ULONG_MAX, 1ul << 63, 10000000000000000000ul, 9999999999999999999ul}) {
        expect_same("%lu", v);
    }
    for (long v : {0l, -1l, LONG_MIN, LONG_MAX, -9223372036854775807l}) expect_same("%li", v);
    for (unsigned v : {0u, 1u, 200u, 255u}) expect_same("%hhu", v);
    // Every digit count, at both of its ends.
    for (unsigned long p = 1; p != 0 && p <= ULONG_MAX / 10; p *= 10) {
        expect_same("%lu", p);
        expect_same("%lu", p * 10 - 1);
        expect_same("%li", -static_cast<long>(p));
    }
}

TEST_F(FastStreamTest, ByteConversionTruncatesLikePrintf) {
    // printf takes the promoted int and converts it to unsigned char.
    for (unsigned v : {256u, 257u, 0xFFFFFFFFu, 0x12345678u}) expect_same("%hhu", v);
    for (int v : {-1, -255, -256}) expect_same("%hhu", v);
}

TEST_F(FastStreamTest, DoubleConversionMatchesAtExtremes) {
    const double values[] = {
        0.0, -0.0, 0.5, 1.0, -1.5, 100000.0, 999999.5, 1000000.0, 123456789.0, 0.0001, 0.00001,
        0.000123456789, 1e-5, 9.9999949999e-5, DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN,
        FLT_MAX, FLT_MIN, static_cast<double>(std::numeric_limits<float>::denorm_min()),
        static_cast<double>(0.1f), static_cast<double>(1920.25f), 1e300, 1e-300, 2.5e-310,
        // Around the edges of the exact integer arithmetic.
        1e-17, 1e-18, 9.999995e-18, 18446744073709551615.0, 18446744073709551616.0, 1e19, 1e20,
        static_cast<double>(1ull << 63), 4503599627370496.5, 9007199254740993.0};
    for (double v : values) expect_same("%g", v);
}

TEST_F(FastStreamTest, DoubleConversionRoundsTiesToEven) {
    // Exact halves at the sixth significant digit, and their neighbours.
    const double ties[] = {100000.5,   100001.5,   123456.5,   123457.5,   999998.5,   999999.5,
                           0.5,        1.5,        2.5,        1000005.0,  1000015.0,  1234565.0,
                           1234575.0,  9999995.0,  9999985.0,  12345650.0, 12345750.0, 12345650000.0,
                           99999950.0, 1000000.5,  -100000.5,  -999999.5,  -1234565.0, 8388608.5,
                           33554432.0, 16777217.0, 1e15 + 5e9, 4.5e18,     5.5e18};
    for (double t : ties) {
        SCOPED_TRACE(t);
        expect_same("%g", t);
        expect_same("%g", std::nextafter(t, INFINITY));
        expect_same("%g", std::nextafter(t, -INFINITY));
    }
    // Where rounding carries into the next decimal exponent, and where %g
    // switches between its two notations.
    const double edges[] = {1e-4, 1e-5, 1e5, 1e6, 9.999995e-5, 9.999995e5, 99999.95, 0.000999999500};
    for (double e : edges) {
        SCOPED_TRACE(e);
        double v = e;
        for (int i = 0; i < 4; ++i) v = std::nextafter(v, -INFINITY);
        for (int i = 0; i < 9; ++i, v = std::nextafter(v, INFINITY)) expect_same("%g", v);
    }
}

TEST_F(FastStreamTest, NonFiniteDoublesFollowTheMode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {nan, -nan, inf, -inf}) expect_same("%g", v);

    EXPECT_EQ(fast(NonFinite::json_string, "%g", nan), "\"NaN\"");
    EXPECT_EQ(fast(NonFinite::json_string, "%g", -nan), "\"NaN\"");
    EXPECT_EQ(fast(NonFinite::json_string, "%g", inf), "\"Infinity\"");
    EXPECT_EQ(fast(NonFinite::json_string, "%g", -inf), "\"-Infinity\"");
    // Finite values are the same in both modes.
    EXPECT_EQ(fast(NonFinite::json_string, "%g", -0.0), "-0");
    EXPECT_EQ(fast(NonFinite::json_string, "%g", 2.5e-310), reference("%g", 2.5e-310));
}

TEST_F(FastStreamTest, RandomValuesMatch) {
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = rng();
        SCOPED_TRACE(bits);
        expect_same("%u", static_cast<unsigned>(bits));
        expect_same("%i", static_cast<int>(bits));
        expect_same("%lu", static_cast<unsigned long>(bits));
        expect_same("%li", static_cast<long>(bits));
        expect_same("%hhu", static_cast<unsigned>(bits & 0xFF));
        // Small magnitudes: every digit count equally often.
        expect_same("%lu", static_cast<unsigned long>(bits >> (bits % 64)));
        expect_same("%li", static_cast<long>(bits) >> (bits % 64));
        // Arbitrary bit patterns cover every exponent, denormals included;
        // floats widened to double are what the renderers pass.
        double d;
        std::memcpy(&d, &bits, sizeof d);
        expect_same("%g", d);
        float f;
        const auto low = static_cast<uint32_t>(bits);
        std::memcpy(&f, &low, sizeof f);
        expect_same("%g", static_cast<double>(f));
        // Values with few digits sit on the rounding boundaries of %g.
        expect_same("%g", static_cast<double>(static_cast<int64_t>(bits % 20000001) - 10000000) / 8.0);
        // Any mantissa at the binary exponents the exact arithmetic covers.
        const int exponent = static_cast<int>((bits >> 52) % 140) - 70;
        expect_same("%g", std::ldexp(static_cast<double>(bits & ((1ull << 53) - 1)) + 0x1p53, exponent - 52));
        // Six or seven digits and a half: ties and their neighbours.
        const double half = static_cast<double>(bits % 9000000 + 100000) + 0.5;
        expect_same("%g", std::ldexp(half, static_cast<int>(bits >> 60) - 4));
        expect_same("%g", static_cast<double>((bits % 900000 + 100000) * 10 + 5) * std::pow(10.0, bits % 12));
    }
}

TEST_F(FastStreamTest, LiteralsPassThroughAndOtherFormatsFallBack) {
    EXPECT_EQ(fast(NonFinite::printf_text, "{"), "{");
    EXPECT_EQ(fast(NonFinite::printf_text, "\"session_id\": "), "\"session_id\": ");
    EXPECT_EQ(fast(NonFinite::printf_text, ""), "");
    expect_same("{");
    expect_same("");
    expect_same("\"a_key_of_exactly_forty_seven_bytes_________\": ");
    expect_same("\"a_key_of_exactly_forty_eight_bytes__________\": ");
    expect_same("\"a much longer literal piece than any slot holds, which is copied from the format\"");
    // Not one of the six: the stream must behave as printf does.
    expect_same("%%");
    expect_same("100%% done");
    expect_same("%5u", 42u);
    expect_same("%x", 255u);
    expect_same("%s and %s", "this", "that");
    expect_same("%u%u", 1u, 2u);
    expect_same("%ul", 7u);
    expect_same("%.3g", 3.14159);
    expect_same("%lld", 5ll);
}

TEST_F(FastStreamTest, LongTextsCrossTheBufferBoundary) {
    for (const ReadOnlySegments* segments :
         {static_cast<const ReadOnlySegments*>(nullptr), &own_segments()}) {
        std::string text;
        std::string expected;
        {
            TextBuffer buffer = TextBuffer::to_string(&text);
            FastStream stream(buffer, NonFinite::printf_text, segments);
            const OutputStream_t* out = stream.stream();
            const std::string big(TextBuffer::kCapacity + 17, 'x');
            for (unsigned i = 0; i < 100000; ++i) {
                out->write(out->self, "%u", i);
                out->write(out->self, ", ");
                out->write(out->self, "\"key\": ");
                expected += std::to_string(i) + ", \"key\": ";
            }
            out->write(out->self, "%s", big.c_str());
            expected += big;
            buffer.flush();
        }
        EXPECT_EQ(text, expected);
    }
}

// Distinct constant texts in this program's read-only data.
constexpr size_t kManyTexts = 3000;
constexpr auto kTexts = [] {
    std::array<std::array<char, 8>, kManyTexts> texts{};
    for (size_t i = 0; i < kManyTexts; ++i) {
        texts[i] = {'<',
                    static_cast<char>('0' + i / 1000),
                    static_cast<char>('0' + i / 100 % 10),
                    static_cast<char>('0' + i / 10 % 10),
                    static_cast<char>('0' + i % 10),
                    '>',
                    '\0',
                    '\0'};
    }
    return texts;
}();

TEST(FormatCacheTest, RemembersOnlyFormatsInReadOnlySegments) {
    Capture cached(NonFinite::printf_text, &own_segments());
    // Writable memory: a format that changes between calls must be read anew.
    char format[8] = "abc";
    EXPECT_EQ(cached.write(format), "abc");
    std::strcpy(format, "%u");
    EXPECT_EQ(cached.write(format, 42u), "42");
    std::strcpy(format, "%i");
    EXPECT_EQ(cached.write(format, -7), "-7");
    std::strcpy(format, "x%uy");
    EXPECT_EQ(cached.write(format, 5u), "x5y");
    EXPECT_EQ(cached.stream().cached_formats(), 0u);

    // Constants are remembered once each, however often they are written.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cached.write("{"), "{");
        EXPECT_EQ(cached.write("%u", 9u), "9");
        EXPECT_EQ(cached.write("%5u", 9u), "    9");
    }
    EXPECT_EQ(cached.stream().cached_formats(), 3u);
}

TEST(FormatCacheTest, KeepsWorkingPastItsCapacity) {
    Capture cached(NonFinite::printf_text, &own_segments());
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < kManyTexts; ++i) {
            ASSERT_EQ(cached.write(kTexts[i].data()), std::string(kTexts[i].data())) << i;
        }
    }
    // The table stops growing at a bound; formats past it are read each time.
    EXPECT_GT(cached.stream().cached_formats(), 1000u);
    EXPECT_LT(cached.stream().cached_formats(), kManyTexts);
}

// A data source without items: enough to create an iterator and register.
IBufferDataSource_t empty_source() {
    return {nullptr, [](void*) { return false; }, [](void*, EventId_t*) { return false; },
            [](void*, EventData_t*) { return false; }, [](void*) {}};
}

TEST(ReadOnlySegmentsTest, LoadedPluginsShowTheirConstantsOnly) {
    const ReadOnlySegments& plugins = ReadOnlySegments::of_plugins();
    const size_t before = plugins.size();
    const char* name = nullptr;
    {
        engine::PluginSet set;
        ASSERT_TRUE(set.load(QM_TEST_PLUGIN)) << set.error();
        EXPECT_GT(plugins.size(), before);
        const IBufferDataSource_t ds = empty_source();
        EventIterator_t it{};
        set.create_iterator(&ds, &it);
        ASSERT_NE(it.self, nullptr);
        set.register_all(it.self, it.iterator_type(it.self));
        const ConsumerTraceEvent_t* event = it.find_event_by_name(it.self, "/castrelay/audio_flush");
        ASSERT_NE(event, nullptr);
        name = event->name;
        // The name is a constant of the plug-in; the descriptor holds
        // relocated pointers, so its segment was writable once.
        EXPECT_TRUE(plugins.contains(name));
        EXPECT_FALSE(plugins.contains(event));
        const std::string copy = name;
        EXPECT_FALSE(plugins.contains(copy.c_str()));
        EXPECT_FALSE(plugins.contains(&before));
        it.free(it.self);
    }
    // Unloaded: nothing of it is remembered.
    EXPECT_EQ(plugins.size(), before);
    EXPECT_FALSE(plugins.contains(name));
}

}  // namespace
}  // namespace qm::json::output
