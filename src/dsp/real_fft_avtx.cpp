// The real FFT on libavutil's av_tx real transform (FFmpeg 5.1 and later).
extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}
#include <stdint.h>
#include <string.h>

#include "dsp/real_fft.h"

namespace {

struct AvtxPlans {
    AVTXContext* forward;
    AVTXContext* inverse;
    av_tx_fn forward_fn;
    av_tx_fn inverse_fn;
    float* real;      // size floats, for callers' misaligned buffers
    float* spectrum;  // size + 2 floats: bins 0..P
    uintptr_t align;  // what the transforms need of their arrays on this CPU
};

// Holds one forward and one inverse real plan of fft->size points, and scratch arrays for the
// full-layout spectrum and for callers' misaligned buffers.
int avtx_create(RealFft* fft) {
    const int n = fft->size;
    // The braces zero every member and impl is set before anything can fail, so destroy on the
    // failure path frees only what was actually made.
    auto* p = new AvtxPlans{};
    fft->impl = p;
    // With scale 1 the forward is unscaled and the inverse lacks the 1/2P, as the full layout
    // needs; the packed inverse gets its 0.5 from real_fft_unpack.
    const float one = 1.0f;
    p->align = av_cpu_max_align();
    p->real = static_cast<float*>(av_malloc(sizeof(float) * n));
    p->spectrum = static_cast<float*>(av_malloc(sizeof(float) * (n + 2)));
    // Any failed allocation or plan returns -2 after destroy has freed the partial instance and
    // cleared fft->impl.
    if (!p->real || !p->spectrum ||
        av_tx_init(&p->forward, &p->forward_fn, AV_TX_FLOAT_RDFT, 0, n, &one, 0) < 0 ||
        av_tx_init(&p->inverse, &p->inverse_fn, AV_TX_FLOAT_RDFT, 1, n, &one, 0) < 0) {
        fft->backend->destroy(fft);
        return -2;
    }
    return 0;
}

void avtx_destroy(RealFft* fft) {
    auto* p = static_cast<AvtxPlans*>(fft->impl);
    if (!p) return;
    av_tx_uninit(&p->forward);
    av_tx_uninit(&p->inverse);
    av_free(p->real);
    av_free(p->spectrum);
    delete p;
    fft->impl = nullptr;
}

// av_malloc buffers meet av_cpu_max_align, so only callers' arrays can fail this test.
bool aligned(const AvtxPlans* p, const float* data) {
    return reinterpret_cast<uintptr_t>(data) % p->align == 0;
}

void avtx_forward(RealFft* fft, float* data) {
    auto* p = static_cast<AvtxPlans*>(fft->impl);
    float* in = data;
    if (!aligned(p, data)) {
        memcpy(p->real, data, sizeof(float) * fft->size);
        in = p->real;
    }
    // Writes P+1 complex bins into spectrum, which pack folds into the caller's 2P floats: for
    // size 8, 10 floats become 8, Nyquist's real part going to float 1.
    p->forward_fn(p->forward, p->spectrum, in, sizeof(float));
    real_fft_pack(p->spectrum, data, fft->size);
}

void avtx_inverse(RealFft* fft, float* data) {
    auto* p = static_cast<AvtxPlans*>(fft->impl);
    real_fft_unpack(data, p->spectrum, fft->size, 0.5f);
    // Unpack has already read data into spectrum, so data can take the output directly; a
    // misaligned one gets it through real and a copy.
    float* out = aligned(p, data) ? data : p->real;
    p->inverse_fn(p->inverse, out, p->spectrum, sizeof(AVComplexFloat));
    if (out != data) memcpy(data, out, sizeof(float) * fft->size);
}

void avtx_forward_full(RealFft* fft, float* in, float* out) {
    auto* p = static_cast<AvtxPlans*>(fft->impl);
    // No alignment check here: the full-layout calls require 64-byte-aligned arrays.
    p->forward_fn(p->forward, out, in, sizeof(float));
    out[fft->size + 1] = 0.0f;  // av_tx leaves the Nyquist bin's imaginary part unwritten
}

void avtx_inverse_full(RealFft* fft, float* in, float* out) {
    auto* p = static_cast<AvtxPlans*>(fft->impl);
    p->inverse_fn(p->inverse, out, in, sizeof(AVComplexFloat));
}

}  // namespace

const RealFftBackend REAL_FFT_AVTX = {"avtx",       avtx_create,       avtx_destroy,     avtx_forward,
                                      avtx_inverse, avtx_forward_full, avtx_inverse_full};
