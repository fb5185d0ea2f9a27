// Sums of products of spectra in the full layout: streamed through the accumulator while the spectra fit in
// the caches, in chunks with the next pairs prefetched once they come from memory.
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
// lane negated. One or two pairs into n vectors of the accumulator: stored by the first pass, added by the
// later ones.
template <typename V, bool TWO>
__attribute__((always_inline)) inline void mac_lines(V* out, const V* x, const V* y, const V* u, const V* w,
                                                     uint32_t n, bool first) {
    using L = Lanes<V>;
    V re, im, sw, re2, im2, sw2;
    for (uint32_t v = 0; v < n; ++v) {
        L::real(re, y[v]);
        L::imag(im, y[v]);
        L::swap(sw, x[v]);
        V sum;
        if (TWO) {
            L::real(re2, w[v]);
            L::imag(im2, w[v]);
            L::swap(sw2, u[v]);
            sum = x[v] * re + u[v] * re2 + (sw * im + sw2 * im2) * L::sign;
        } else {
            sum = x[v] * re + sw * im * L::sign;
        }
        out[v] = first ? sum : out[v] + sum;
    }
}

// Spectra read from memory (the long layers hold 31 pairs of 256 KiB spectra, twice that per partition):
// the bins go in chunks of 4 KiB, one chunk of the accumulator stays in the first-level cache while every
// pair adds its share, two pairs at a time. Each pair's chunk is a stream too short for the prefetchers to
// follow, so the chunks of the next pairs are prefetched while the current ones are summed.
template <typename V>
__attribute__((always_inline)) inline void mac_chunks(float* acc, const float* const* a,
                                                      const float* const* b, uint32_t count,
                                                      uint32_t floats) {
    constexpr uint32_t CHUNK = 1024;                      // floats
    constexpr uint32_t LINE = 64 / sizeof(V);             // vectors per cache line
    constexpr uint32_t LINE_FLOATS = 64 / sizeof(float);  // floats per cache line
    for (uint32_t c0 = 0; c0 < floats; c0 += CHUNK) {
        const uint32_t chunk = floats - c0 < CHUNK ? floats - c0 : CHUNK;
        V* out = reinterpret_cast<V*>(acc + c0);
        const uint32_t n = chunk / (sizeof(V) / sizeof(float));
        if (count == 0) {
            for (uint32_t v = 0; v < n; ++v)
                out[v] = V{};
            continue;
        }
        for (uint32_t k = 0; k < count;) {
            const uint32_t group = k == 0 && count % 2 ? 1 : 2;
            // The pairs after these in this chunk, or the first ones of the next chunk.
            uint32_t next = k + group, at = c0;
            if (next >= count) {
                next = 0;
                at = c0 + CHUNK;
            }
            const bool ahead = at < floats;
            const uint32_t next2 = next + 1 < count ? next + 1 : next;
            const V* x = reinterpret_cast<const V*>(a[k] + c0);
            const V* y = reinterpret_cast<const V*>(b[k] + c0);
            const V* u = reinterpret_cast<const V*>(a[k + group - 1] + c0);
            const V* w = reinterpret_cast<const V*>(b[k + group - 1] + c0);
            for (uint32_t line = 0; line < n; line += LINE) {
                if (ahead) {
                    const uint32_t f = at + line / LINE * LINE_FLOATS;
                    __builtin_prefetch(a[next] + f);
                    __builtin_prefetch(b[next] + f);
                    __builtin_prefetch(a[next2] + f);
                    __builtin_prefetch(b[next2] + f);
                }
                if (group == 2)
                    mac_lines<V, true>(out + line, x + line, y + line, u + line, w + line, LINE, k == 0);
                else
                    mac_lines<V, false>(out + line, x + line, y + line, u + line, w + line, LINE, true);
            }
            k += group;
        }
    }
}

// Spectra that the caches hold: two pairs at a time streamed whole through the accumulator, four
// sequential reads per pass.
template <typename V>
__attribute__((always_inline)) inline void mac_streams(float* acc, const float* const* a,
                                                       const float* const* b, uint32_t count,
                                                       uint32_t floats) {
    const uint32_t n = floats / (sizeof(V) / sizeof(float));
    V* out = reinterpret_cast<V*>(acc);
    if (count == 0) {
        for (uint32_t v = 0; v < n; ++v)
            out[v] = V{};
        return;
    }
    auto at = [](const float* p) { return reinterpret_cast<const V*>(p); };
    uint32_t k = 0;
    if (count % 2) {
        mac_lines<V, false>(out, at(a[0]), at(b[0]), at(a[0]), at(b[0]), n, true);
        k = 1;
    }
    for (bool first = k == 0; k < count; k += 2, first = false)
        mac_lines<V, true>(out, at(a[k]), at(b[k]), at(a[k + 1]), at(b[k + 1]), n, first);
}

// Past this many bytes of spectra a sum reads from memory rather than from a core's own caches.
constexpr uint64_t FROM_MEMORY = 1 << 20;

template <typename V>
__attribute__((always_inline)) inline void mac_bins(float* acc, const float* const* a, const float* const* b,
                                                    uint32_t count, uint32_t floats) {
    if (uint64_t{count} * floats * 2 * sizeof(float) > FROM_MEMORY)
        mac_chunks<V>(acc, a, b, count, floats);
    else
        mac_streams<V>(acc, a, b, count, floats);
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
    mac_bins<V4>(acc, a, b, count, 2 * partsize);
    mac_last_bin(acc, a, b, count, partsize);
}

#if defined(__x86_64__)
// The host's wider vectors, chosen at run time; the build itself targets the baseline processor.
__attribute__((target("avx2,fma"))) void mac_avx2(float* acc, const float* const* a, const float* const* b,
                                                  uint32_t count, uint32_t partsize) {
    mac_bins<V8>(acc, a, b, count, 2 * partsize);
    mac_last_bin(acc, a, b, count, partsize);
}

__attribute__((target("avx512f"))) void mac_avx512(float* acc, const float* const* a, const float* const* b,
                                                   uint32_t count, uint32_t partsize) {
    mac_bins<V16>(acc, a, b, count, 2 * partsize);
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
