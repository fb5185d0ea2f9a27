// Both real-FFT backends against a direct DFT in double precision: the packed layout with scale P, and the
// full layout the convolver uses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dsp/real_fft.h"

namespace {

// Parameterised over backend descriptors, so every test below runs once for each backend given to
// INSTANTIATE_TEST_SUITE_P.
class RealFftTest : public ::testing::TestWithParam<const RealFftBackend*> {};

// Uniform samples in [-1, 1) from a fixed seed, so within one build the same n and seed always
// give the same signal and a failing size reproduces.
std::vector<float> random_signal(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(rng);
    return x;
}

// Bin k of sum x[n] e^(-2 pi i k n / N), in double.
std::complex<double> dft_bin(const float* x, int n, int k) {
    std::complex<double> sum = 0.0;
    for (int t = 0; t < n; ++t) {
        // k*t is widened to long so it cannot overflow int, and it is reduced modulo n so the
        // angle stays in [0, 2pi) however large k*t grows. For example, n = 8, k = 3, t = 5 gives
        // 15 % 8 = 7, a phase of -2pi*7/8.
        const double phase = -2.0 * M_PI * static_cast<double>((static_cast<long>(k) * t) % n) / n;
        sum += static_cast<double>(x[t]) * std::polar(1.0, phase);
    }
    return sum;
}

// A buffer whose data starts at a chosen offset from a 64-byte boundary, with sentinels after it.
struct Buffer {
    // The byte count is a multiple of 64, which aligned_alloc needs, and is larger than room for
    // n+32 floats. For n = 4 that is 4*36 = 144 bytes, rounded down to 128, plus 64, which gives
    // 192. The offset and the two sentinels fit in this space.
    explicit Buffer(int n, int offset_floats) : n(n) {
        // raw is kept apart from data because free must get the pointer that aligned_alloc
        // returned, not the shifted one.
        raw = static_cast<float*>(aligned_alloc(64, sizeof(float) * (n + 32) / 64 * 64 + 64));
        data = raw + offset_floats;
        // The first n slots are overwritten with the test's input. Slots n and n+1 keep the
        // sentinel, so a transform that writes past n floats changes them.
        for (int i = 0; i < n + 2; ++i)
            data[i] = SENTINEL;
    }
    ~Buffer() { free(raw); }
    static constexpr float SENTINEL = 12345.0f;
    int n;
    float* raw;
    float* data;
};

TEST_P(RealFftTest, ForwardMatchesDirectDftInPackedLayout) {
    for (int n : {4, 8, 64, 512, 4096}) {
        // An offset of one float puts the data 4 bytes past a 64-byte boundary, so each backend is
        // checked on misaligned buffers as well as aligned ones.
        for (int offset : {0, 1}) {
            RealFft fft;
            ASSERT_EQ(real_fft_init(&fft, n, GetParam()), 0) << n;
            const std::vector<float> x = random_signal(n, n + offset);
            Buffer buf(n, offset);
            std::copy(x.begin(), x.end(), buf.data);
            real_fft_forward(&fft, buf.data);
            // Rounding grows with the size; a misplaced or conjugated bin is off by the bin's magnitude.
            const double tol = 2e-6 * n + 1e-5;
            // In the packed layout both purely real end bins share the first pair: slot 0 holds
            // bin 0 and slot 1 holds bin n/2.
            EXPECT_NEAR(buf.data[0], dft_bin(x.data(), n, 0).real(), tol) << n;
            EXPECT_NEAR(buf.data[1], dft_bin(x.data(), n, n / 2).real(), tol) << n;
            // Bins 1 to n/2-1 follow as real and imaginary pairs at 2k and 2k+1. ASSERT stops at
            // the first bad bin instead of reporting thousands.
            for (int k = 1; k < n / 2; ++k) {
                const std::complex<double> want = dft_bin(x.data(), n, k);
                ASSERT_NEAR(buf.data[2 * k], want.real(), tol) << "n " << n << " bin " << k;
                ASSERT_NEAR(buf.data[2 * k + 1], want.imag(), tol) << "n " << n << " bin " << k;
            }
            EXPECT_EQ(buf.data[n], Buffer::SENTINEL);
            EXPECT_EQ(buf.data[n + 1], Buffer::SENTINEL);
            real_fft_free(&fft);
        }
    }
}

// The input is an arbitrary packed spectrum, not the output of a forward transform, so the inverse
// is checked on its own.
TEST_P(RealFftTest, InverseIsHalfThePlainInverseDft) {
    for (int n : {4, 16, 1024}) {
        for (int offset : {0, 3}) {
            RealFft fft;
            ASSERT_EQ(real_fft_init(&fft, n, GetParam()), 0);
            const std::vector<float> spectrum = random_signal(n, 7 * n + offset);
            Buffer buf(n, offset);
            std::copy(spectrum.begin(), spectrum.end(), buf.data);
            real_fft_inverse(&fft, buf.data);
            const double tol = 2e-6 * n + 1e-5;
            for (int t = 0; t < n; ++t) {
                // The Nyquist term e^(i pi t) is (-1)^t, so bin n/2 adds with a sign that
                // alternates with t.
                double want = spectrum[0] + ((t & 1) ? -spectrum[1] : spectrum[1]);
                for (int k = 1; k < n / 2; ++k) {
                    const double phase = 2.0 * M_PI * static_cast<double>((static_cast<long>(k) * t) % n) / n;
                    // Each middle bin also stands for its conjugate mirror n-k, which gives
                    // 2*Re(X_k e^(i phase)) = 2(re*cos - im*sin).
                    want += 2.0 * (spectrum[2 * k] * std::cos(phase) - spectrum[2 * k + 1] * std::sin(phase));
                }
                // The backend's inverse is half of the unnormalised inverse sum.
                ASSERT_NEAR(buf.data[t], 0.5 * want, tol) << "n " << n << " t " << t;
            }
            EXPECT_EQ(buf.data[n], Buffer::SENTINEL);
            real_fft_free(&fft);
        }
    }
}

TEST_P(RealFftTest, RoundTripScalesByHalfTheSize) {
    for (int n : {128, 65536}) {
        RealFft fft;
        ASSERT_EQ(real_fft_init(&fft, n, GetParam()), 0);
        const std::vector<float> x = random_signal(n, 99);
        Buffer buf(n, 0);
        std::copy(x.begin(), x.end(), buf.data);
        real_fft_forward(&fft, buf.data);
        real_fft_inverse(&fft, buf.data);
        // A plain DFT followed by half the plain inverse returns (n/2)*x, so n = 128 is divided by
        // p = 64.
        const float p = static_cast<float>(n / 2);
        double worst = 0.0;
        for (int t = 0; t < n; ++t)
            worst = std::max(worst, static_cast<double>(std::fabs(buf.data[t] / p - x[t])));
        EXPECT_LT(worst, 1e-5) << n;
        real_fft_free(&fft);
    }
}

// The convolver's layout: bins 0..P as P+1 complex values out of place, and back at 2P times the signal.
TEST_P(RealFftTest, FullLayoutMatchesTheDftAndRoundTripsAtTwiceTheSize) {
    for (int n : {128, 4096}) {
        RealFft fft;
        ASSERT_EQ(real_fft_init(&fft, n, GetParam()), 0);
        const std::vector<float> x = random_signal(n, 3 * n);
        // The spectrum buffer holds n+2 floats, that is P+1 = n/2+1 complex bins, and the Nyquist
        // bin gets its own pair.
        Buffer in(n, 0), spectrum(n + 2, 0), out(n, 0);
        std::copy(x.begin(), x.end(), in.data);
        real_fft_forward_full(&fft, in.data, spectrum.data);
        const double tol = 2e-6 * n + 1e-5;
        for (int k = 0; k <= n / 2; ++k) {
            const std::complex<double> want = dft_bin(x.data(), n, k);
            ASSERT_NEAR(spectrum.data[2 * k], want.real(), tol) << "n " << n << " bin " << k;
            ASSERT_NEAR(spectrum.data[2 * k + 1], want.imag(), tol) << "n " << n << " bin " << k;
        }
        real_fft_inverse_full(&fft, spectrum.data, out.data);
        double worst = 0.0;
        for (int t = 0; t < n; ++t)
            worst = std::max(worst, static_cast<double>(std::fabs(out.data[t] / n - x[t])));
        EXPECT_LT(worst, 1e-5) << n;
        EXPECT_EQ(out.data[n], Buffer::SENTINEL);
        real_fft_free(&fft);
    }
}

TEST_P(RealFftTest, RejectsSizesThatAreNotPowersOfTwoInRange) {
    RealFft fft;
    // 0, 6, 100 and 3<<10 are not powers of two. 2 and 1<<21 are powers of two but lie outside the
    // accepted range, while 4 and 65536 pass in the tests above.
    for (int n : {0, 2, 6, 100, 3 << 10, 1 << 21})
        EXPECT_EQ(real_fft_init(&fft, n, GetParam()), -1) << n;
    // After a rejected init, impl is left null.
    EXPECT_EQ(fft.impl, nullptr);
}

// Each test name carries the backend's name field, so a failure shows which backend it came from.
INSTANTIATE_TEST_SUITE_P(Backends, RealFftTest, ::testing::Values(&REAL_FFT_FFTW, &REAL_FFT_AVTX),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
