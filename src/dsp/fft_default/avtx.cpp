// Built when ORVO_FFT_BACKEND is avtx: libavutil's av_tx is the default real FFT.
#include "dsp/real_fft.h"

const RealFftBackend* real_fft_built_backend() {
    return &REAL_FFT_AVTX;
}
