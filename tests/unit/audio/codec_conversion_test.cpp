// Conversions between the codec's 32-bit samples and the chain's floats.
#include <gtest/gtest.h>

#include <limits>

#include "audio/arecord.h"

namespace {

// Each case expects inputs past ±1 to clamp to the int32 limits, values inside to scale by 2^31
// and truncate toward zero, and NaN to give 0.
TEST(CodecConversion, FloatToCodecClampsTruncatesAndSaturates) {
    struct Case {
        float in;
        int32_t out;
    } cases[] = {
        {1.5f, 2147483647},
        {-3.0f, -2147483647 - 1},
        {1.0f, 2147483647},
        {-1.0f, -2147483647 - 1},
        {0.0f, 0},
        {0.5f, 1073741824},
        {-0.5f, -1073741824},
        // 2^-31 * 1.75 truncates toward zero.
        {1.75f / 2147483648.0f, 1},
        {-1.75f / 2147483648.0f, -1},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(float_to_codec(c.in), c.out) << c.in;
}

TEST(CodecConversion, PassThroughPeriodIsExactFor24BitContent) {
    int32_t in[2 * PERIOD_FRAMES];
    int32_t out[2 * PERIOD_FRAMES];
    // Values run over the 24-bit range and are shifted into the top bits, so the low byte is zero:
    // i = 1 gives (7919 - 8388608) * 256.
    for (int i = 0; i < 2 * PERIOD_FRAMES; ++i)
        in[i] = ((i * 7919 % 16777216) - 8388608) * 256;
    // The two ends of that range: int32 minimum and maximum with its low 8 bits cleared.
    in[0] = -2147483647 - 1;
    in[1] = 2147483647 & ~0xff;
    passthrough_test.store(1);
    audio_period(in, out, PERIOD_FRAMES);
    // Cleared right after the one period so later tests run the normal chain.
    passthrough_test.store(0);
    for (int i = 0; i < 2 * PERIOD_FRAMES; ++i)
        ASSERT_EQ(out[i], in[i]) << i;
}

}  // namespace
