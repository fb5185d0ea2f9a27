// The backend-neutral half of the real FFT: size checks, dispatch and the packed-layout conversions.
#include "dsp/real_fft.h"

#include <atomic>

namespace {
constexpr int MIN_SIZE = 4;
constexpr int MAX_SIZE = 1 << 20;
std::atomic<const RealFftBackend*> preferred{nullptr};
}  // namespace

void real_fft_prefer_backend(const RealFftBackend* backend) {
    preferred.store(backend, std::memory_order_release);
}

const RealFftBackend* real_fft_preferred_backend() {
    return preferred.load(std::memory_order_acquire);
}

const RealFftBackend* real_fft_default_backend() {
    const RealFftBackend* backend = preferred.load(std::memory_order_acquire);
    // Falls back to the built backend while none is preferred.
    return backend ? backend : real_fft_built_backend();
}

int real_fft_init(RealFft* fft, int size, const RealFftBackend* backend) {
    // Size must be a power of two from 4 to 1 << 20, so 12 fails because 12 & 11 is 8; a null fft
    // or backend also gives -1.
    if (!fft || !backend || size < MIN_SIZE || size > MAX_SIZE || (size & (size - 1)) != 0) return -1;
    fft->backend = backend;
    fft->size = size;
    fft->impl = nullptr;
    // A failed create clears backend and size, so a later real_fft_free on this fft returns
    // without calling destroy.
    if (backend->create(fft) != 0) {
        fft->backend = nullptr;
        fft->size = 0;
        return -2;
    }
    return 0;
}

void real_fft_free(RealFft* fft) {
    if (!fft || !fft->backend) return;
    fft->backend->destroy(fft);
    fft->backend = nullptr;
    fft->size = 0;
    fft->impl = nullptr;
}

void real_fft_forward(RealFft* fft, float* data) {
    fft->backend->forward(fft, data);
}

void real_fft_inverse(RealFft* fft, float* data) {
    fft->backend->inverse(fft, data);
}

void real_fft_forward_full(RealFft* fft, float* in, float* out) {
    fft->backend->forward_full(fft, in, out);
}

void real_fft_inverse_full(RealFft* fft, float* in, float* out) {
    fft->backend->inverse_full(fft, in, out);
}

// The full layout holds size / 2 + 1 complex bins in size + 2 floats; DC and Nyquist are real, so
// the Nyquist real part goes to slot 1 and the spectrum fits in size floats.
void real_fft_pack(const float* full, float* packed, int size) {
    packed[0] = full[0];
    packed[1] = full[size];
    for (int i = 2; i < size; ++i)
        packed[i] = full[i];
}

// Reverses real_fft_pack, scaling each value and writing size + 2 floats with the DC and Nyquist
// imaginary parts zeroed.
void real_fft_unpack(const float* packed, float* full, int size, float scale) {
    full[0] = packed[0] * scale;
    full[1] = 0.0f;
    for (int i = 2; i < size; ++i)
        full[i] = packed[i] * scale;
    full[size] = packed[1] * scale;
    full[size + 1] = 0.0f;
}
