// Sums of products of spectra in the full layout. Two pairs of spectra at a time are streamed whole through
// the accumulator: four sequential reads per pass, which the prefetchers follow at any length. (Holding a
// chunk of bins in registers across every pair instead reads 2 x count streams at once; with the long
// layers' 31 partitions of 256 KiB, allocated alike, those streams fall on the same cache sets and the sum
// ran up to three times slower.)
#include "dsp/spectrum_mac.h"

// Contracting a * b + c into one fused instruction halves the arithmetic where the processor has it.
#if defined(__clang__)
#pragma clang fp contract(fast)
#else
#pragma GCC optimize("fp-contract=fast")
#endif

namespace {

typedef float V4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef float V16 __attribute__((vector_size(64)));

#define ORVO_INLINE __attribute__((always_inline)) static inline

// The lane moves of a complex product, as constant shuffles that GCC and clang both compile to one permute:
// real() puts each pair's real part in both its lanes, imag() its imaginary part, swap() exchanges the two.
// Results go through references: a function taking or returning a wide vector by value would have an ABI
// of its own in a build for the baseline processor.
template <typename V>
struct Lanes;

template <>
struct Lanes<V4> {
    static constexpr V4 sign{-1, 1, -1, 1};
    ORVO_INLINE void real(V4& o, const V4& v) { o = __builtin_shufflevector(v, v, 0, 0, 2, 2); }
    ORVO_INLINE void imag(V4& o, const V4& v) { o = __builtin_shufflevector(v, v, 1, 1, 3, 3); }
    ORVO_INLINE void swap(V4& o, const V4& v) { o = __builtin_shufflevector(v, v, 1, 0, 3, 2); }
};

template <>
struct Lanes<V8> {
    static constexpr V8 sign{-1, 1, -1, 1, -1, 1, -1, 1};
    ORVO_INLINE void real(V8& o, const V8& v) { o = __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6); }
    ORVO_INLINE void imag(V8& o, const V8& v) { o = __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7); }
    ORVO_INLINE void swap(V8& o, const V8& v) { o = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6); }
};

template <>
struct Lanes<V16> {
    static constexpr V16 sign{-1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1};
    ORVO_INLINE void real(V16& o, const V16& v) {
        o = __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14);
    }
    ORVO_INLINE void imag(V16& o, const V16& v) {
        o = __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15);
    }
    ORVO_INLINE void swap(V16& o, const V16& v) {
        o = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    }
};

// Every pair is taken as complex: (xr + i xi)(yr + i yi) is x * yr plus swap(x) * yi with the real
// lane negated. The first pass stores, the later ones add; floats is a multiple of the vector width.
template <typename V>
__attribute__((always_inline)) inline void mac_streams(float* acc, const float* const* a,
                                                       const float* const* b, uint32_t count,
                                                       uint32_t floats) {
    using L = Lanes<V>;
    constexpr uint32_t WIDTH = sizeof(V) / sizeof(float);
    const uint32_t n = floats / WIDTH;
    V* out = reinterpret_cast<V*>(acc);
    if (count == 0) {
        for (uint32_t v = 0; v < n; ++v)
            out[v] = V{};
        return;
    }
    uint32_t k = 0;
    V re, im, sw, re2, im2, sw2;
    if (count % 2) {
        const V* x = reinterpret_cast<const V*>(a[0]);
        const V* y = reinterpret_cast<const V*>(b[0]);
        for (uint32_t v = 0; v < n; ++v) {
            L::real(re, y[v]);
            L::imag(im, y[v]);
            L::swap(sw, x[v]);
            out[v] = x[v] * re + sw * im * L::sign;
        }
        k = 1;
    }
    for (bool first = k == 0; k < count; k += 2, first = false) {
        const V* x = reinterpret_cast<const V*>(a[k]);
        const V* y = reinterpret_cast<const V*>(b[k]);
        const V* u = reinterpret_cast<const V*>(a[k + 1]);
        const V* w = reinterpret_cast<const V*>(b[k + 1]);
        for (uint32_t v = 0; v < n; ++v) {
            L::real(re, y[v]);
            L::imag(im, y[v]);
            L::swap(sw, x[v]);
            L::real(re2, w[v]);
            L::imag(im2, w[v]);
            L::swap(sw2, u[v]);
            const V sum = x[v] * re + u[v] * re2 + (sw * im + sw2 * im2) * L::sign;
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
    mac_streams<V4>(acc, a, b, count, 2 * partsize);
    mac_last_bin(acc, a, b, count, partsize);
}

#if defined(__x86_64__)
// The host's wider vectors, chosen at run time; the build itself targets the baseline processor.
__attribute__((target("avx2,fma"))) void mac_avx2(float* acc, const float* const* a, const float* const* b,
                                                  uint32_t count, uint32_t partsize) {
    mac_streams<V8>(acc, a, b, count, 2 * partsize);
    mac_last_bin(acc, a, b, count, partsize);
}

__attribute__((target("avx512f"))) void mac_avx512(float* acc, const float* const* a, const float* const* b,
                                                   uint32_t count, uint32_t partsize) {
    mac_streams<V16>(acc, a, b, count, 2 * partsize);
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
