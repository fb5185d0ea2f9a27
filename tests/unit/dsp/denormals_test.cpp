// A decaying filter state never becomes denormal on a thread that flushes to zero.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <thread>

#include "dsp/denormals.h"
#include "dsp/eq.h"

namespace {

// By the bits, not by arithmetic: with denormals-are-zero on, a comparison would call a denormal zero.
bool is_denormal(double z) {
    uint64_t bits;
    memcpy(&bits, &z, sizeof bits);
    return (bits & 0x7FF0000000000000ull) == 0 && (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

bool is_zero(double z) {
    uint64_t bits;
    memcpy(&bits, &z, sizeof bits);
    return (bits & 0x7FFFFFFFFFFFFFFFull) == 0;
}

struct Decay {
    bool saw_denormal = false;
    bool reached_zero = false;
};

// An impulse into a resonant low-pass, then silence long enough to pass the smallest normal double.
Decay let_state_decay(bool flush) {
    Decay d;
    if (flush) denormals_flush_to_zero();
    EqBand band;
    eq_band_configure(band, EQ_LOWPASS, 0.4, 0.5, 0.5);
    for (int n = 0; n < 40000; ++n) {
        float l = n == 0 ? 1.0f : 0.0f;
        float r = l;
        eq_band_process_float(band, l, r);
        for (double z : {band.z1_left, band.z2_left, band.z1_right, band.z2_right})
            if (is_denormal(z)) d.saw_denormal = true;
    }
    d.reached_zero = is_zero(band.z1_left) && is_zero(band.z2_left);
    return d;
}

TEST(Denormals, DecayingStateFlushesToZeroOnlyWhereSet) {
    Decay plain, flushed;
    int plain_mode = -1, flushed_mode = -1;
    std::thread a([&] {
        plain_mode = denormals_flushed();
        plain = let_state_decay(false);
    });
    a.join();
    std::thread b([&] {
        flushed = let_state_decay(true);
        flushed_mode = denormals_flushed();
    });
    b.join();
    // Without the mode the same decay does pass through denormals: the check below can fail.
    ASSERT_EQ(plain_mode, 0);
    EXPECT_TRUE(plain.saw_denormal);
    EXPECT_EQ(flushed_mode, 1);
    EXPECT_FALSE(flushed.saw_denormal);
    EXPECT_TRUE(flushed.reached_zero);
}

}  // namespace
