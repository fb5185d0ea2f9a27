// The convolver's inner loop: sums of products of spectra.
#pragma once

#include <stdint.h>

// acc = sum over k < count of a[k] * b[k] for spectra in the full layout of real_fft.h: bins 0..P as P+1
// complex numbers (2P+2 floats; acc gets 2P+2 floats). DC and Nyquist are bins of their own, so their real
// values never mix. With count 0, acc becomes zero.
void spectrum_mac(float* acc, const float* const* a, const float* const* b, uint32_t count,
                  uint32_t partsize);

// One implementation of the sum. Spectra must be 64-byte aligned and P at least 32.
struct SpectrumMacKernel {
    const char* name;
    void (*run)(float* acc, const float* const* a, const float* const* b, uint32_t count, uint32_t partsize);
};

// The implementations this processor runs, widest first; spectrum_mac uses the first. Returns how many.
int spectrum_mac_kernels(const SpectrumMacKernel** kernels);
