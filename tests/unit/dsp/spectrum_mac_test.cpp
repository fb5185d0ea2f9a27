// Every sum-of-products kernel this processor runs against a double-precision reference: P+1 complex bins,
// the last (Nyquist) one after the whole vectors.
#include "dsp/spectrum_mac.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

struct Spectra {
    Spectra(uint32_t count, uint32_t partsize, unsigned seed) : floats(2 * partsize + 2) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (uint32_t k = 0; k < count; ++k) {
            float* x = static_cast<float*>(aligned_alloc(64, (sizeof(float) * floats + 63) / 64 * 64));
            for (uint32_t f = 0; f < floats; ++f)
                x[f] = dist(rng);
            buffers.push_back(x);
        }
    }
    ~Spectra() {
        for (float* x : buffers)
            free(x);
    }
    uint32_t floats;
    std::vector<float*> buffers;
};

TEST(SpectrumMacTest, EveryKernelMatchesTheReference) {
    const SpectrumMacKernel* kernels = nullptr;
    const int kernel_count = spectrum_mac_kernels(&kernels);
    ASSERT_GE(kernel_count, 1);
    EXPECT_STREQ(kernels[kernel_count - 1].name, "portable");
    struct Case {
        uint32_t partsize, count;
    };
    std::vector<Case> cases;
    for (uint32_t partsize : {32u, 64u, 512u, 8192u}) {
        for (uint32_t count : {0u, 1u, 3u, 31u})
            cases.push_back({partsize, count});
    }
    // Past a megabyte of spectra the sum goes in chunks of bins: an even count, and spectra shorter than a
    // chunk, besides the 31 pairs of 8192 above.
    cases.push_back({8192, 30});
    cases.push_back({64, 1100});
    for (int i = 0; i < kernel_count; ++i) {
        for (const auto [partsize, count] : cases) {
            const Spectra a(count, partsize, partsize + count), b(count, partsize, 7 * partsize + count);
            Spectra out(1, partsize + 8, 0);
            float* acc = out.buffers[0];
            acc[2 * partsize + 2] = 99.0f;
            kernels[i].run(acc, a.buffers.data(), b.buffers.data(), count, partsize);
            double worst = 0.0;
            for (uint32_t f = 0; f <= 2 * partsize; f += 2) {
                std::complex<double> sum = 0.0;
                for (uint32_t k = 0; k < count; ++k)
                    sum += std::complex<double>(a.buffers[k][f], a.buffers[k][f + 1]) *
                           std::complex<double>(b.buffers[k][f], b.buffers[k][f + 1]);
                worst = std::max({worst, std::fabs(acc[f] - sum.real()), std::fabs(acc[f + 1] - sum.imag())});
            }
            // Rounding grows with the number of products summed in single precision.
            const double tolerance = 1e-5 * std::max(1.0, count / 31.0);
            EXPECT_LT(worst, tolerance) << kernels[i].name << " P " << partsize << " count " << count;
            EXPECT_EQ(acc[2 * partsize + 2], 99.0f) << kernels[i].name << ": wrote past 2P+2 floats";
        }
    }
}

}  // namespace
