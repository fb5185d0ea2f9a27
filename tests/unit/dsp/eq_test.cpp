// The equaliser's bands against their expected magnitude shapes, its curves and rows, its processing.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <thread>

#include "dsp/eq.h"
#include "model/patch.h"

namespace {

constexpr double RATE = 48000.0;

// |H(e^jw)| evaluated directly from the stored coefficients.
double magnitude(const EqBand& band, double freq) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * freq / RATE);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = band.b0 + band.b1 * z1 + band.b2 * z2;
    const std::complex<double> den = 1.0 + band.a1 * z1 + band.a2 * z2;
    return std::abs(num / den);
}

// Knob values for a frequency, Q and gain, by inverting the knob laws.
void configure_hz(EqBand& band, int type, double hz, double q, double gain_db) {
    eq_band_configure(band, type, std::cbrt((hz - 20.0) / 19980.0), std::cbrt(q / 5.12) - 0.25,
                      (gain_db + 18.0) / 36.0);
}

// Display units (two per step, positive for cuts) of a linear gain.
double display_units(double gain) {
    return -2.0 * 8.65617 * std::log(gain);
}

TEST(EqBand, KnobsMapToFrequencyQAndGain) {
    struct Case {
        double freq_knob, res_knob, gain_knob;
        double freq, q, gain_db;
    } cases[] = {
        {0.0, 0.267, 0.5, 20.0, 0.7075, 0.0},    {0.158, 0.33, 0.5, 98.8, 0.999, 0.0},
        {0.289, 0.33, 0.0, 502.3, 0.999, -18.0}, {0.499, 0.0, 1.0, 2502.5, 0.08, 18.0},
        {1.0, 1.0, 0.75, 20000.0, 10.0, 9.0},    {-0.08, 0.2, 0.5, 9.77024, 0.46656, 0.0},
    };
    for (const Case& c : cases) {
        EqBand band;
        eq_band_configure(band, EQ_BELL, c.freq_knob, c.res_knob, c.gain_knob);
        EXPECT_NEAR(band.freq, c.freq, 0.05) << c.freq_knob;
        EXPECT_NEAR(band.q, c.q, 0.0005) << c.res_knob;
        EXPECT_NEAR(band.gain_db, c.gain_db, 1e-12) << c.gain_knob;
    }
    EqBand input;
    eq_band_configure_input_highpass(input);
    EXPECT_EQ(input.type, EQ_HIGHPASS);
    EXPECT_NEAR(input.freq, 9.77024, 1e-5);
    EXPECT_NEAR(input.q, 0.46656, 1e-9);
}

// The bilinear transform is prewarped at the band's frequency, so the analogue prototypes' values at DC,
// at the corner or centre and at infinity are met exactly at DC, freq and Nyquist.
TEST(EqBand, MagnitudeHasEachTypesShapeAtDcCornerAndNyquist) {
    struct Case {
        int type;
        double hz, q, gain_db;
    } cases[] = {
        {EQ_BELL, 1000.0, 2.0, 12.0},      {EQ_BELL, 250.0, 0.7, -9.0},
        {EQ_BELL, 12000.0, 8.0, 18.0},     {EQ_BELL, 60.0, 0.2, -18.0},
        {EQ_LOWSHELF, 100.0, 1.0, 6.0},    {EQ_LOWSHELF, 300.0, 1.0, -12.0},
        {EQ_HIGHSHELF, 5000.0, 1.0, 9.0},  {EQ_HIGHSHELF, 20000.0, 1.0, -6.0},
        {EQ_LOWPASS, 2000.0, 0.7071, 0.0}, {EQ_LOWPASS, 15000.0, 4.0, 5.0},
        {EQ_HIGHPASS, 20.0, 0.7075, 0.0},  {EQ_HIGHPASS, 800.0, 3.0, -3.0},
    };
    for (const Case& c : cases) {
        EqBand band;
        configure_hz(band, c.type, c.hz, c.q, c.gain_db);
        const double v = std::pow(10.0, c.gain_db / 20.0);
        const double shelf_corner = std::sqrt((1.0 + v * v) / 2.0);
        const double corner_ratio =
            c.gain_db >= 0.0 ? shelf_corner : 1.0 / std::sqrt((1.0 + 1.0 / (v * v)) / 2.0);
        double dc = 1.0, corner = 1.0, nyquist = 1.0;
        switch (c.type) {
            case EQ_BELL:
                corner = v;
                break;
            case EQ_LOWSHELF:
                dc = v;
                corner = corner_ratio;
                break;
            case EQ_HIGHSHELF:
                nyquist = v;
                corner = corner_ratio;
                break;
            case EQ_LOWPASS:
                nyquist = 0.0;
                corner = band.q;
                break;
            case EQ_HIGHPASS:
                dc = 0.0;
                corner = band.q;
                break;
        }
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << " at " << c.hz << " Hz, " << c.gain_db << " dB");
        EXPECT_NEAR(magnitude(band, 0.0), dc, 1e-9);
        EXPECT_NEAR(magnitude(band, band.freq), corner, 1e-9 * corner + 1e-9);
        EXPECT_NEAR(magnitude(band, RATE / 2), nyquist, 1e-9);
    }
}

TEST(EqBand, GainKnobHalfIsExactlyFlat) {
    for (int type : {EQ_BELL, EQ_LOWSHELF, EQ_HIGHSHELF}) {
        for (double freq_knob : {0.1, 0.5, 1.0}) {
            EqBand band;
            eq_band_configure(band, type, freq_knob, 0.6, 0.5);
            ASSERT_EQ(band.gain_db, 0.0);
            for (double hz = 10.0; hz < RATE / 2; hz *= 1.3)
                ASSERT_NEAR(magnitude(band, hz), 1.0, 1e-9) << "type " << type << " at " << hz << " Hz";
        }
    }
}

TEST(EqBand, TypeCyclesThroughTheFourEditableTypes) {
    EqBand band;
    eq_band_configure(band, EQ_BELL, 0.3, 0.4, 0.8);
    for (int expected : {EQ_LOWSHELF, EQ_HIGHSHELF, EQ_LOWPASS, EQ_BELL}) {
        eq_band_cycle_type(band);
        EXPECT_EQ(band.type, expected);
    }
    eq_band_set_type(band, EQ_HIGHPASS);
    eq_band_cycle_type(band);
    EXPECT_EQ(band.type, EQ_LOWSHELF);
    // Cycling recomputes: a low shelf's boost shows at DC.
    EXPECT_NEAR(magnitude(band, 0.0), std::pow(10.0, band.gain_db / 20.0), 1e-9);
}

// Knob turns keep the ringing state so they do not click; a type change or a configure clears it.
TEST(EqBand, KnobChangesKeepStateTypeChangesClearIt) {
    EqBand band;
    eq_band_configure(band, EQ_LOWPASS, 0.2, 0.9, 0.5);
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < 50; ++i) {
        l = 1.0f;
        r = -1.0f;
        eq_band_process_float(band, l, r);
    }
    eq_band_set_freq_knob(band, 0.25);
    eq_band_set_res_knob(band, 0.8);
    eq_band_set_gain_knob(band, 0.7);
    l = r = 0.0f;
    eq_band_process_float(band, l, r);
    EXPECT_NE(l, 0.0f);
    EXPECT_NE(r, 0.0f);
    eq_band_cycle_type(band);
    l = r = 0.0f;
    eq_band_process_float(band, l, r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST(EqBank, DefaultBankIsFlatApartFromTheHighPass) {
    auto bank = std::make_unique<EqBank>();
    // Disturb every band, then reset: the rows must come back to the defaults.
    for (int b = 0; b < EQ_BANDS; ++b)
        eq_band_configure(bank->band[b], EQ_BELL, 0.5, 0.9, 0.9);
    eq_curve_all(*bank);
    eq_band_reset(*bank, 2);
    EXPECT_EQ(bank->band[2].type, EQ_BELL);
    EXPECT_EQ(bank->band[2].gain_db, 0.0);
    EXPECT_NE(bank->band[3].gain_db, 0.0);
    eq_curve_changed.store(0);
    eq_bank_reset(*bank);
    EXPECT_EQ(eq_curve_changed.load(), 1);
    const int types[EQ_BANDS] = {EQ_HIGHPASS, EQ_LOWSHELF, EQ_BELL, EQ_BELL, EQ_HIGHSHELF};
    for (int b = 0; b <= EQ_TOTAL; ++b) {
        if (b < EQ_BANDS) {
            EXPECT_EQ(bank->band[b].type, types[b]);
        }
        for (int i = 0; i < EQ_ROW_POINTS; ++i) {
            const int expected = (i == 0 && (b == 0 || b == EQ_TOTAL)) ? 68 : 67;
            EXPECT_EQ(bank->rows[b][i], expected) << "band " << b << " point " << i;
        }
    }
}

TEST(EqBank, SteepBellReadsItsBoostAtTheNearestPoint) {
    auto bank = std::make_unique<EqBank>();
    configure_hz(bank->band[2], EQ_BELL, 1000.0, 10.0, 18.0);
    eq_band_curve(*bank, 2);
    int nearest = 0;
    for (int i = 1; i < EQ_CURVE_POINTS; ++i)
        if (std::fabs(std::log(eq_curve_freq(i) / 1000.0)) <
            std::fabs(std::log(eq_curve_freq(nearest) / 1000.0)))
            nearest = i;
    EXPECT_NEAR(bank->curve[2][nearest], -36.0, 0.5);
    EXPECT_EQ(bank->rows[2][nearest], 31);
    EXPECT_EQ(bank->rows[EQ_TOTAL][nearest], 31);
    // Far from the centre the band is flat again.
    EXPECT_EQ(bank->rows[2][10], 67);
}

// A sine through the five bands in series comes out with the gain the total curve shows.
TEST(EqBank, ProcessingMatchesTheTotalCurveOnBothChannels) {
    auto bank = std::make_unique<EqBank>();
    configure_hz(bank->band[0], EQ_HIGHPASS, 80.0, 0.7, 0.0);
    configure_hz(bank->band[1], EQ_LOWSHELF, 200.0, 1.0, 6.0);
    configure_hz(bank->band[2], EQ_BELL, 1000.0, 1.5, -9.0);
    configure_hz(bank->band[3], EQ_BELL, 4000.0, 0.8, 4.0);
    configure_hz(bank->band[4], EQ_HIGHSHELF, 8000.0, 1.0, -6.0);
    eq_curve_all(*bank);
    for (int point : {2, 25, 66, 90, 118}) {
        const double hz = eq_curve_freq(point);
        double sum_l = 0.0, sum_r = 0.0;
        const int settle = 9600, measure = 48000;
        for (int n = 0; n < settle + measure; ++n) {
            const double phase = 2.0 * M_PI * hz * n / RATE;
            float l = static_cast<float>(0.5 * std::sin(phase));
            float r = static_cast<float>(0.25 * std::cos(phase));
            eq_bank_process(*bank, l, r);
            if (n >= settle) {
                sum_l += static_cast<double>(l) * l;
                sum_r += static_cast<double>(r) * r;
            }
        }
        const double gain_l = std::sqrt(2.0 * sum_l / measure) / 0.5;
        const double gain_r = std::sqrt(2.0 * sum_r / measure) / 0.25;
        float total = 0.0f;
        for (int b = 0; b < EQ_BANDS; ++b)
            total += bank->curve[b][point];
        EXPECT_NEAR(display_units(gain_l), total, 0.05) << hz << " Hz";
        EXPECT_NEAR(display_units(gain_r), total, 0.05) << hz << " Hz";
    }
}

// The patch's knobs sweep on another thread while the audio thread's own bank follows them and filters:
// the sound stays finite and bounded, and the bank ends on the knobs' last values.
TEST(EqBank, FollowsKnobsTurnedOnAnotherThread) {
    auto params = std::make_unique<EqParams>();
    auto bank = std::make_unique<EqBank>();
    std::atomic<bool> done{false};
    bool finite = true;
    float peak = 0.0f;
    std::thread audio([&] {
        for (int n = 0; n < 96000; ++n) {
            if (n % 64 == 0) eq_bank_follow(*bank, *params);
            float l = static_cast<float>(0.5 * std::sin(n * 0.05));
            float r = -l;
            eq_bank_process(*bank, l, r);
            finite = finite && std::isfinite(l) && std::isfinite(r);
            peak = std::max(peak, std::fabs(l));
        }
        done = true;
    });
    // A hand's sweep: each write moves a knob a little, many writes per period.
    for (int i = 0; !done; ++i) {
        EqBandParams& band = params->band[1 + i % 4];
        const int type = i % 50000 == 0 ? (band.type.load() + 1) % 4 : band.type.load();
        eq_params_set(band, type, 0.5 + 0.4 * std::sin(i * 1e-5), 0.5 + 0.3 * std::sin(i * 7e-6),
                      0.5 + 0.5 * std::sin(i * 1.3e-5));
        if (i % 200000 == 0) eq_params_reset(*params);
    }
    audio.join();
    EXPECT_TRUE(finite);
    // The sweeps lift this tone to a peak of about 7; a filter running away goes far beyond 100.
    EXPECT_LT(peak, 100.0f);
    eq_bank_follow(*bank, *params);
    for (int b = 0; b < EQ_BANDS; ++b) {
        EXPECT_EQ(bank->band[b].type, params->band[b].type.load()) << b;
        EXPECT_EQ(bank->band[b].freq_knob, params->band[b].freq_knob.load()) << b;
        EXPECT_EQ(bank->band[b].gain_knob, params->band[b].gain_knob.load()) << b;
    }
}

// Following keeps a band's state through knob changes and clears it on a change of type, like the knobs.
TEST(EqBank, FollowingRecomputesOnlyWhatChanged) {
    auto params = std::make_unique<EqParams>();
    auto bank = std::make_unique<EqBank>();
    EXPECT_FALSE(eq_bank_follow(*bank, *params));  // both start at the defaults
    float l = 1.0f, r = 1.0f;
    eq_bank_process(*bank, l, r);
    const double z = bank->band[1].z1_left;
    ASSERT_NE(z, 0.0);
    params->band[1].gain_knob.store(0.8);
    EXPECT_TRUE(eq_bank_follow(*bank, *params));
    EXPECT_EQ(bank->band[1].z1_left, z);
    EXPECT_NEAR(bank->band[1].gain_db, 10.8, 1e-9);
    params->band[1].type.store(EQ_BELL);
    EXPECT_TRUE(eq_bank_follow(*bank, *params));
    EXPECT_EQ(bank->band[1].z1_left, 0.0);
    EXPECT_FALSE(eq_bank_follow(*bank, *params));
}

TEST(EqBankDeathTest, CurveOfABandOutOfBoundsIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto bank = std::make_unique<EqBank>();
    EXPECT_DEBUG_DEATH(eq_band_curve(*bank, 5), "");
    EXPECT_DEBUG_DEATH(eq_band_curve(*bank, -1), "");
}

TEST(LowpassSection, UnityAtDcQAtTheCornerNothingAtNyquist) {
    LowpassSection s;
    EXPECT_EQ(s.freq, 20000.0);
    EXPECT_EQ(s.q, 1.0);
    lowpass_configure(s, 1000.0, 2.0);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * 1000.0 / RATE);
    const std::complex<double> h = (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    // The guard term makes the effective Q 0.0005 higher.
    EXPECT_NEAR(std::abs(h), 2.0005, 1e-6);
    float y = 0.0f;
    for (int n = 0; n < 4800; ++n)
        y = lowpass_process(s, 1.0);
    EXPECT_NEAR(y, 1.0f, 1e-6f);
    for (int n = 0; n < 4800; ++n)
        y = lowpass_process(s, (n & 1) ? 1.0 : -1.0);
    EXPECT_NEAR(y, 0.0f, 1e-6f);

    lowpass_configure(s, 0.25, 1.0);
    EXPECT_EQ(s.freq, 1.0);
}

// The detectors' setting, 2 kHz at Q 0: so damped that a step rises without overshoot.
TEST(LowpassSection, DetectorSettingRisesWithoutOvershoot) {
    LowpassSection s;
    lowpass_configure(s, 2000.0, 0.0);
    float previous = 0.0f;
    for (int n = 0; n < 48000; ++n) {
        const float y = lowpass_process(s, 1.0);
        ASSERT_GE(y, previous - 1e-7f) << n;
        ASSERT_LE(y, 1.0f + 1e-6f) << n;
        previous = y;
    }
    EXPECT_GT(previous, 0.99f);
}

}  // namespace
