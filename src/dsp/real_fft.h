// Real FFT of 2P points, in place, in the packed spectrum layout shared by the analyser and the convolver.
#pragma once

// Packed layout of a transformed buffer of 2P floats: float 0 is the DC value, float 1 the Nyquist value
// (both real), floats 2k and 2k+1 the real and imaginary parts of bin k for k = 1 .. P-1, with
// X[k] = sum x[n] e^(-2 pi i k n / 2P). The forward transform is unscaled and the inverse is half the
// plain inverse DFT, so a forward transform followed by the inverse multiplies the signal by P.
// Transforms never write past float 2P-1, so a caller's spare pair at index P stays as it was.

struct RealFft;

// One implementation of the transform. Two are linked into every binary; the build picks the default.
struct RealFftBackend {
    const char* name;
    int (*create)(RealFft* fft);  // plans for fft->size; 0 or -2
    void (*destroy)(RealFft* fft);
    void (*forward)(RealFft* fft, float* data);
    void (*inverse)(RealFft* fft, float* data);
    void (*forward_full)(RealFft* fft, float* in, float* out);
    void (*inverse_full)(RealFft* fft, float* in, float* out);
};

// A transform of one size with its plans and work buffer. Made outside the audio thread; a transform call
// never plans or allocates. One instance serves one thread at a time (the work buffer is its own).
struct RealFft {
    const RealFftBackend* backend = nullptr;
    int size = 0;          // 2P real points, a power of two from 4
    void* impl = nullptr;  // the backend's plans and work buffer
};

extern const RealFftBackend REAL_FFT_FFTW;
extern const RealFftBackend REAL_FFT_AVTX;

// The backend chosen at build time (ORVO_FFT_BACKEND).
const RealFftBackend* real_fft_built_backend();
// An app may prefer another before it makes its first transform (orvo-render: a short process that
// should not spend seconds measuring plans).
void real_fft_prefer_backend(const RealFftBackend* backend);
// The preferred backend, or the build's.
const RealFftBackend* real_fft_default_backend();
// The backend an app or the start-up chose, or nullptr while none was.
const RealFftBackend* real_fft_preferred_backend();

// 0; -1 for a size that is not a power of two from 4 to 2^20; -2 when the library refuses the plan.
int real_fft_init(RealFft* fft, int size, const RealFftBackend* backend = real_fft_default_backend());
void real_fft_free(RealFft* fft);

// data: fft->size floats. Any alignment works; 64-byte-aligned buffers avoid a copy.
void real_fft_forward(RealFft* fft, float* data);
void real_fft_inverse(RealFft* fft, float* data);

// The libraries' own layout, for the convolver, which keeps every spectrum in it so that nothing is packed
// or unpacked around its products: bins 0..P as P+1 complex values (2P+2 floats; the imaginary parts of
// DC and Nyquist are 0). Out of place, on 64-byte-aligned arrays; both calls may overwrite their input.
// The forward transform is unscaled and the inverse is the plain inverse DFT without the 1/2P, so a
// round trip multiplies the signal by 2P.
void real_fft_forward_full(RealFft* fft, float* in, float* out);
void real_fft_inverse_full(RealFft* fft, float* in, float* out);

// Helpers shared by the backends. A "full" spectrum is P+1 complex values (2P+2 floats, bins 0..P).
void real_fft_pack(const float* full, float* packed, int size);
void real_fft_unpack(const float* packed, float* full, int size, float scale);
