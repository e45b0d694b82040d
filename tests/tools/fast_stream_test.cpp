// The converter's output stream against vsnprintf, byte for byte.
#include "fast_stream.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace qm::json {
namespace {

std::string reference(const char* format, ...) QM_PRINTF_LIKE(1, 2);
std::string reference(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // Callers keep their texts below 512 bytes: vsnprintf returns the length the whole text needs,
    // and the string takes that many bytes from buf. The long text of the last test is compared
    // with one built by hand instead.
    char buf[512];
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return std::string(buf, static_cast<size_t>(n));
}

class FastStreamTest : public ::testing::Test {
  protected:
    // What the stream makes of one call, as a fresh text.
    template <typename... Args>
    std::string fast(NonFinite mode, const char* format, Args... args) {
        // Declared outside the block because the buffer writes into it through this pointer;
        // stream and buffer are gone before the text is returned.
        std::string text;
        {
            TextBuffer buffer = TextBuffer::to_string(&text);
            FastStream stream(buffer, mode);
            const OutputStream_t* out = stream.stream();
            out->write(out->self, format, args...);
            buffer.flush();
        }
        return text;
    }

    template <typename... Args>
    void expect_same(const char* format, Args... args) {
        // printf_text is the mode to compare here: json_string writes NaN and the infinities
        // unlike printf.
        EXPECT_EQ(fast(NonFinite::printf_text, format, args...), reference(format, args...))
            << "format " << format;
    }
};

TEST_F(FastStreamTest, IntegerConversionsMatchAtTheirLimits) {
    // 9 and 10 stand on either side of a change in digit count; 2147483648 would be negative if
    // taken for an int.
    for (unsigned v : {0u, 1u, 9u, 10u, 4294967295u, 2147483648u}) expect_same("%u", v);
    // INT_MIN has no positive counterpart in int, so its digits cannot come from a plain negation.
    for (int v : {0, -1, 1, INT_MIN, INT_MAX, -10}) expect_same("%i", v);
    // 1ul << 63 needs a 64-bit long; 10000000000000000000 is the smallest number of 20 digits, as
    // many as ULONG_MAX has.
    for (unsigned long v : {0ul, 1ul, ULONG_MAX, 1ul << 63, 10000000000000000000ul}) expect_same("%lu", v);
    for (long v : {0l, -1l, LONG_MIN, LONG_MAX, -9223372036854775807l}) expect_same("%li", v);
    for (unsigned v : {0u, 1u, 200u, 255u}) expect_same("%hhu", v);
}

TEST_F(FastStreamTest, ByteConversionTruncatesLikePrintf) {
    // printf takes the promoted int and converts it to unsigned char.
    for (unsigned v : {256u, 257u, 0xFFFFFFFFu, 0x12345678u}) expect_same("%hhu", v);
    // -1 gives 255, -255 gives 1 and -256 gives 0.
    for (int v : {-1, -255, -256}) expect_same("%hhu", v);
}

TEST_F(FastStreamTest, DoubleConversionMatchesAtExtremes) {
    // %g keeps six significant digits and turns to an exponent below 1e-4 and from 1e6 on, judged
    // after rounding: 100000 stays as it is, 999999.5 rounds up and becomes 1e+06, 0.0001 stays
    // and 0.00001 becomes 1e-05.
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             1.0,
                             -1.5,
                             100000.0,
                             999999.5,
                             1000000.0,
                             123456789.0,
                             0.0001,
                             0.00001,
                             0.000123456789,
                             1e-5,
                             9.9999949999e-5,
                             DBL_MAX,
                             -DBL_MAX,
                             DBL_MIN,
                             DBL_TRUE_MIN,
                             -DBL_TRUE_MIN,
                             FLT_MAX,
                             FLT_MIN,
                             static_cast<double>(std::numeric_limits<float>::denorm_min()),
                             static_cast<double>(0.1f),
                             static_cast<double>(1920.25f),
                             1e300,
                             1e-300,
                             2.5e-310};
    for (double v : values) expect_same("%g", v);
}

TEST_F(FastStreamTest, NonFiniteDoublesFollowTheMode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {nan, -nan, inf, -inf}) expect_same("%g", v);

    // JSON has no literal for these values, so the expected text includes the quotes of a string.
    // A NaN loses its sign there, an infinity keeps it.
    EXPECT_EQ(fast(NonFinite::json_string, "%g", nan), "\"NaN\"");
    EXPECT_EQ(fast(NonFinite::json_string, "%g", -nan), "\"NaN\"");
    EXPECT_EQ(fast(NonFinite::json_string, "%g", inf), "\"Infinity\"");
    EXPECT_EQ(fast(NonFinite::json_string, "%g", -inf), "\"-Infinity\"");
    // Finite values are the same in both modes.
    EXPECT_EQ(fast(NonFinite::json_string, "%g", -0.0), "-0");
    EXPECT_EQ(fast(NonFinite::json_string, "%g", 2.5e-310), reference("%g", 2.5e-310));
}

TEST_F(FastStreamTest, RandomValuesMatch) {
    // The fixed seed gives the same sequence in each run, so a value that fails comes again.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 20000; ++i) {
        // The last check of the loop maps bits to a multiple of 0.125 from -1250000 to 1250000.
        // Such a value can be an exact tie: 1000.125 lies halfway between 1000.12 and 1000.13.
        const uint64_t bits = rng();
        SCOPED_TRACE(bits);
        expect_same("%u", static_cast<unsigned>(bits));
        expect_same("%i", static_cast<int>(bits));
        expect_same("%lu", static_cast<unsigned long>(bits));
        expect_same("%li", static_cast<long>(bits));
        expect_same("%hhu", static_cast<unsigned>(bits & 0xFF));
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
    }
}

TEST_F(FastStreamTest, LiteralsPassThroughAndOtherFormatsFallBack) {
    EXPECT_EQ(fast(NonFinite::printf_text, "{"), "{");
    EXPECT_EQ(fast(NonFinite::printf_text, "\"session_id\": "), "\"session_id\": ");
    EXPECT_EQ(fast(NonFinite::printf_text, ""), "");
    // Not one of the six: the stream must behave as printf does.
    expect_same("%%");
    expect_same("100%% done");
    expect_same("%5u", 42u);
    expect_same("%x", 255u);
    expect_same("%s and %s", "this", "that");
    expect_same("%u%u", 1u, 2u);
    // This is %u followed by the letter l, which gives 7l; it must not pass for %lu.
    expect_same("%ul", 7u);
    expect_same("%.3g", 3.14159);
    expect_same("%lld", 5ll);
}

TEST_F(FastStreamTest, LongTextsCrossTheBufferBoundary) {
    std::string text;
    std::string expected;
    {
        TextBuffer buffer = TextBuffer::to_string(&text);
        FastStream stream(buffer, NonFinite::printf_text);
        const OutputStream_t* out = stream.stream();
        const std::string big(TextBuffer::kCapacity + 17, 'x');
        // The numbers take 488890 digits and their separators 200000 bytes, in pieces of 1 to 5
        // bytes.
        for (unsigned i = 0; i < 100000; ++i) {
            out->write(out->self, "%u", i);
            out->write(out->self, ", ");
            expected += std::to_string(i) + ", ";
        }
        // big is longer than the whole buffer, so it does not fit even an empty one, and %s takes
        // it through the fallback rather than one of the six conversions.
        out->write(out->self, "%s", big.c_str());
        expected += big;
        buffer.flush();
    }
    EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace qm::json
