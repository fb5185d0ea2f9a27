// Sums of products of spectra in the full layout. A chunk of bins is accumulated in registers over every pair
// of spectra before it is stored, so the accumulator never travels through memory inside the sum.
#include "convolution/spectrum_mac.h"

// Contracting a * b + c into one fused instruction halves the arithmetic where the processor has it.
#pragma GCC optimize("fp-contract=fast")

namespace {

typedef float V4 __attribute__((vector_size(16)));
typedef int M4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef int M8 __attribute__((vector_size(32)));
typedef float V16 __attribute__((vector_size(64)));
typedef int M16 __attribute__((vector_size(64)));

template <typename V, typename M>
struct Lanes;

template <>
struct Lanes<V4, M4> {
    static constexpr M4 real{0, 0, 2, 2};
    static constexpr M4 imag{1, 1, 3, 3};
    static constexpr M4 swap{1, 0, 3, 2};
    static constexpr V4 sign{-1, 1, -1, 1};
};

template <>
struct Lanes<V8, M8> {
    static constexpr M8 real{0, 0, 2, 2, 4, 4, 6, 6};
    static constexpr M8 imag{1, 1, 3, 3, 5, 5, 7, 7};
    static constexpr M8 swap{1, 0, 3, 2, 5, 4, 7, 6};
    static constexpr V8 sign{-1, 1, -1, 1, -1, 1, -1, 1};
};

template <>
struct Lanes<V16, M16> {
    static constexpr M16 real{0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14};
    static constexpr M16 imag{1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15};
    static constexpr M16 swap{1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};
    static constexpr V16 sign{-1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1};
};

// Every pair is taken as complex: (xr + i xi)(yr + i yi) is x * yr plus swap(x) * yi with the real
// lane negated, so two sums per chunk are kept and combined once at the end.
template <typename V, typename M, int R>
__attribute__((always_inline)) inline void mac_chunks(float* acc, const float* const* a,
                                                      const float* const* b, uint32_t count,
                                                      uint32_t floats) {
    using L = Lanes<V, M>;
    constexpr uint32_t WIDTH = sizeof(V) / sizeof(float);
    for (uint32_t f = 0; f < floats; f += R * WIDTH) {
        V plain[R] = {};
        V swapped[R] = {};
        for (uint32_t k = 0; k < count; ++k) {
            const V* x = reinterpret_cast<const V*>(a[k] + f);
            const V* y = reinterpret_cast<const V*>(b[k] + f);
            for (int r = 0; r < R; ++r) {
                const V xv = x[r];
                const V yv = y[r];
                plain[r] += xv * __builtin_shuffle(yv, L::real);
                swapped[r] += __builtin_shuffle(xv, L::swap) * __builtin_shuffle(yv, L::imag);
            }
        }
        V* out = reinterpret_cast<V*>(acc + f);
        for (int r = 0; r < R; ++r)
            out[r] = plain[r] + swapped[r] * L::sign;
    }
}

// Bin P, the Nyquist bin, after the whole vectors of bins 0..P-1.
void mac_last_bin(float* acc, const float* const* a, const float* const* b, uint32_t count,
                  uint32_t partsize) {
    const uint32_t f = 2 * partsize;
    float re = 0.0f, im = 0.0f;
    for (uint32_t k = 0; k < count; ++k) {
        re += a[k][f] * b[k][f] - a[k][f + 1] * b[k][f + 1];
        im += a[k][f] * b[k][f + 1] + a[k][f + 1] * b[k][f];
    }
    acc[f] = re;
    acc[f + 1] = im;
}

void mac_portable(float* acc, const float* const* a, const float* const* b, uint32_t count,
                  uint32_t partsize) {
    mac_chunks<V4, M4, 4>(acc, a, b, count, 2 * partsize);
    mac_last_bin(acc, a, b, count, partsize);
}

#if defined(__x86_64__)
// The host's wider vectors, chosen at run time; the build itself targets the baseline processor.
__attribute__((target("avx2,fma"))) void mac_avx2(float* acc, const float* const* a, const float* const* b,
                                                  uint32_t count, uint32_t partsize) {
    mac_chunks<V8, M8, 4>(acc, a, b, count, 2 * partsize);
    mac_last_bin(acc, a, b, count, partsize);
}

__attribute__((target("avx512f"))) void mac_avx512(float* acc, const float* const* a, const float* const* b,
                                                   uint32_t count, uint32_t partsize) {
    mac_chunks<V16, M16, 4>(acc, a, b, count, 2 * partsize);
    mac_last_bin(acc, a, b, count, partsize);
}
#endif

struct KernelTable {
    SpectrumMacKernel kernels[3];
    int count;
};

KernelTable find_kernels() {
    KernelTable table{};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) table.kernels[table.count++] = {"avx512", mac_avx512};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        table.kernels[table.count++] = {"avx2", mac_avx2};
#endif
    table.kernels[table.count++] = {"portable", mac_portable};
    return table;
}

const KernelTable kernel_table = find_kernels();

}  // namespace

void spectrum_mac(float* acc, const float* const* a, const float* const* b, uint32_t count,
                  uint32_t partsize) {
    kernel_table.kernels[0].run(acc, a, b, count, partsize);
}

int spectrum_mac_kernels(const SpectrumMacKernel** kernels) {
    *kernels = kernel_table.kernels;
    return kernel_table.count;
}
