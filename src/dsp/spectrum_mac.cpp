// Sums of products of spectra in the full layout. Two pairs of spectra at a time are streamed whole through
// the accumulator: four sequential reads per pass, which the prefetchers follow at any length. (Holding a
// chunk of bins in registers across every pair instead reads 2 x count streams at once; with the long
// layers' 31 partitions of 256 KiB, allocated alike, those streams fall on the same cache sets and the sum
// ran up to three times slower.)
#include "dsp/spectrum_mac.h"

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
// lane negated. The first pass stores, the later ones add; floats is a multiple of the vector width.
template <typename V, typename M>
__attribute__((always_inline)) inline void mac_streams(float* acc, const float* const* a,
                                                       const float* const* b, uint32_t count,
                                                       uint32_t floats) {
    using L = Lanes<V, M>;
    constexpr uint32_t WIDTH = sizeof(V) / sizeof(float);
    const uint32_t n = floats / WIDTH;
    V* out = reinterpret_cast<V*>(acc);
    if (count == 0) {
        for (uint32_t v = 0; v < n; ++v)
            out[v] = V{};
        return;
    }
    uint32_t k = 0;
    if (count % 2) {
        const V* x = reinterpret_cast<const V*>(a[0]);
        const V* y = reinterpret_cast<const V*>(b[0]);
        for (uint32_t v = 0; v < n; ++v) {
            out[v] = x[v] * __builtin_shuffle(y[v], L::real) +
                     __builtin_shuffle(x[v], L::swap) * __builtin_shuffle(y[v], L::imag) * L::sign;
        }
        k = 1;
    }
    for (bool first = k == 0; k < count; k += 2, first = false) {
        const V* x = reinterpret_cast<const V*>(a[k]);
        const V* y = reinterpret_cast<const V*>(b[k]);
        const V* u = reinterpret_cast<const V*>(a[k + 1]);
        const V* w = reinterpret_cast<const V*>(b[k + 1]);
        for (uint32_t v = 0; v < n; ++v) {
            const V sum = x[v] * __builtin_shuffle(y[v], L::real) + u[v] * __builtin_shuffle(w[v], L::real) +
                          (__builtin_shuffle(x[v], L::swap) * __builtin_shuffle(y[v], L::imag) +
                           __builtin_shuffle(u[v], L::swap) * __builtin_shuffle(w[v], L::imag)) *
                              L::sign;
            out[v] = first ? sum : out[v] + sum;
        }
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
    mac_streams<V4, M4>(acc, a, b, count, 2 * partsize);
    mac_last_bin(acc, a, b, count, partsize);
}

#if defined(__x86_64__)
// The host's wider vectors, chosen at run time; the build itself targets the baseline processor.
__attribute__((target("avx2,fma"))) void mac_avx2(float* acc, const float* const* a, const float* const* b,
                                                  uint32_t count, uint32_t partsize) {
    mac_streams<V8, M8>(acc, a, b, count, 2 * partsize);
    mac_last_bin(acc, a, b, count, partsize);
}

__attribute__((target("avx512f"))) void mac_avx512(float* acc, const float* const* a, const float* const* b,
                                                   uint32_t count, uint32_t partsize) {
    mac_streams<V16, M16>(acc, a, b, count, 2 * partsize);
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
