// The output analyser: a sine raises its own column, silence sinks it by 0.85 per block.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "dsp/analyser.h"
#include "dsp/eq.h"

namespace {

constexpr int COLUMN = 80;  // about 1.98 kHz
constexpr double BIN_HZ = 48000.0 / 4096.0;

int bin_of_column(int j) {
    return static_cast<int>(std::exp(j * 0.04879016416943205) * 3.413333333333333);
}

int row_of(double b) {
    if (b > 80.5) return 28;
    if (b < 0.5) return 108;
    return static_cast<int>(108.5 - b);
}

class AnalyserTest : public ::testing::Test {
  protected:
    void SetUp() override { analyser_init(*a); }
    void TearDown() override { analyser_free(*a); }
    std::unique_ptr<Analyser> a = std::make_unique<Analyser>();
};

TEST_F(AnalyserTest, SineRaisesItsColumnAndSilenceSinksItByTheSmoothingFactor) {
    const int bin = bin_of_column(COLUMN);
    const double hz = bin * BIN_HZ;
    const double amplitude = 0.25;
    std::vector<float> block(2048);
    for (int n = 0; n < 2048; ++n)
        block[n] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * n / 48000.0));

    eq_curve_changed.store(0);
    for (int n = 0; n < 2047; ++n)
        analyser_feed(*a, block[n]);
    EXPECT_EQ(eq_curve_changed.load(), 0);
    analyser_feed(*a, block[2047]);
    EXPECT_EQ(eq_curve_changed.load(), 1);

    // The expected value: bin index x |DFT of the Hann-windowed block| x 0.00125, computed directly.
    std::complex<double> x = 0.0;
    for (int n = 0; n < 2048; ++n) {
        const double w = std::cos((1.0 + n / 1023.5) * M_PI) + 1.0;
        x += w * block[n] * std::polar(1.0, -2.0 * M_PI * bin * n / 4096.0);
    }
    const double expected = bin * std::abs(x) * 0.00125;
    EXPECT_NEAR(a->spectrum[bin], expected, 1e-3 * expected);
    EXPECT_EQ(a->rows[COLUMN].load(), row_of(a->spectrum[bin]));
    EXPECT_LT(a->rows[COLUMN].load(), 60);
    EXPECT_EQ(a->rows[20].load(), 108);
    EXPECT_EQ(a->rows[120].load(), 108);

    int row = a->rows[COLUMN].load();
    for (int blocks = 0; blocks < 40; ++blocks) {
        std::vector<float> before(a->spectrum, a->spectrum + ANALYSER_BINS);
        for (int n = 0; n < 2048; ++n)
            analyser_feed(*a, 0.0f);
        for (int k = 0; k < ANALYSER_BINS; ++k)
            ASSERT_EQ(a->spectrum[k], static_cast<float>(before[k] * 0.85)) << "bin " << k;
        ASSERT_GE(a->rows[COLUMN].load(), row);
        row = a->rows[COLUMN].load();
    }
    EXPECT_EQ(row, 108);
}

// An impulse has a flat spectrum, so the smoothed values rise with the bin; the low columns share bins
// and their equal neighbours are averaged with the next column, in order.
TEST_F(AnalyserTest, LowColumnsSmoothTheStepsOfSharedBins) {
    for (int n = 0; n < 2048; ++n)
        analyser_feed(*a, n == 1024 ? 40.0f : 0.0f);
    int expected[128];
    for (int j = 0; j < 128; ++j)
        expected[j] = row_of(a->spectrum[bin_of_column(j)]);
    for (int k = 0; k <= 48; ++k)
        if (expected[k + 1] == expected[k]) expected[k + 1] = (expected[k + 2] + expected[k + 1]) / 2;
    int filled = 0;
    for (int j = 0; j < 128; ++j) {
        EXPECT_EQ(a->rows[j].load(), expected[j]) << "column " << j;
        filled += expected[j] != row_of(a->spectrum[bin_of_column(j)]);
    }
    EXPECT_GT(filled, 3);
    EXPECT_EQ(a->rows[127].load(), 28);
}

}  // namespace
