// The real FFT on FFTW3 in single precision. Plans are measured once per instance; FFTW keeps what it
// learns (its wisdom) for the life of the process, so later instances of a size plan quickly.
#include <fftw3.h>
#include <string.h>

#include <mutex>

#include "dsp/real_fft.h"

namespace {

struct FftwPlans {
    fftwf_plan forward;
    fftwf_plan inverse;
    float* real;      // size floats: input of forward, output of inverse when the caller's is misaligned
    float* spectrum;  // size + 2 floats: bins 0..P as FFTW writes them
};

std::once_flag planner_once;

int fftw_create(RealFft* fft) {
    // Two compute threads build convolvers at the same time; FFTW's planner is not reentrant otherwise.
    std::call_once(planner_once, [] { fftwf_make_planner_thread_safe(); });
    const int n = fft->size;
    auto* p = new FftwPlans{};
    p->real = fftwf_alloc_real(n);
    p->spectrum = fftwf_alloc_real(n + 2);
    auto* bins = reinterpret_cast<fftwf_complex*>(p->spectrum);
    if (p->real && p->spectrum) {
        const unsigned flags = FFTW_MEASURE | FFTW_DESTROY_INPUT;
        p->forward = fftwf_plan_dft_r2c_1d(n, p->real, bins, flags);
        p->inverse = fftwf_plan_dft_c2r_1d(n, bins, p->real, flags);
    }
    fft->impl = p;
    if (!p->forward || !p->inverse) {
        fft->backend->destroy(fft);
        return -2;
    }
    return 0;
}

void fftw_destroy(RealFft* fft) {
    auto* p = static_cast<FftwPlans*>(fft->impl);
    if (!p) return;
    if (p->forward) fftwf_destroy_plan(p->forward);
    if (p->inverse) fftwf_destroy_plan(p->inverse);
    fftwf_free(p->real);
    fftwf_free(p->spectrum);
    delete p;
    fft->impl = nullptr;
}

// A plan runs on other arrays only if they share its arrays' alignment.
bool plan_aligned(float* data) {
    return fftwf_alignment_of(data) == 0;
}

void fftw_forward(RealFft* fft, float* data) {
    auto* p = static_cast<FftwPlans*>(fft->impl);
    float* in = data;
    if (!plan_aligned(data)) {
        memcpy(p->real, data, sizeof(float) * fft->size);
        in = p->real;
    }
    fftwf_execute_dft_r2c(p->forward, in, reinterpret_cast<fftwf_complex*>(p->spectrum));
    real_fft_pack(p->spectrum, data, fft->size);
}

void fftw_inverse(RealFft* fft, float* data) {
    auto* p = static_cast<FftwPlans*>(fft->impl);
    // FFTW's inverse is the plain sum; halving it gives the scale P of the whole round trip.
    real_fft_unpack(data, p->spectrum, fft->size, 0.5f);
    float* out = plan_aligned(data) ? data : p->real;
    fftwf_execute_dft_c2r(p->inverse, reinterpret_cast<fftwf_complex*>(p->spectrum), out);
    if (out != data) memcpy(data, out, sizeof(float) * fft->size);
}

void fftw_forward_full(RealFft* fft, float* in, float* out) {
    auto* p = static_cast<FftwPlans*>(fft->impl);
    fftwf_execute_dft_r2c(p->forward, in, reinterpret_cast<fftwf_complex*>(out));
}

void fftw_inverse_full(RealFft* fft, float* in, float* out) {
    auto* p = static_cast<FftwPlans*>(fft->impl);
    fftwf_execute_dft_c2r(p->inverse, reinterpret_cast<fftwf_complex*>(in), out);
}

}  // namespace

const RealFftBackend REAL_FFT_FFTW = {"fftw",       fftw_create,       fftw_destroy,     fftw_forward,
                                      fftw_inverse, fftw_forward_full, fftw_inverse_full};
