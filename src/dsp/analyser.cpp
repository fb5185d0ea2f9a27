// The output analyser. It runs on the audio thread once per frame and transforms once per 2048 frames.
#include "dsp/analyser.h"

#include <math.h>
#include <string.h>

#include "dsp/eq.h"
#include "log/log.h"

Analyser analyser;

namespace {

constexpr double WINDOW_STEP = 0.0009770395701025891;  // 1 / 1023.5: one cosine period over the block
constexpr double PI_APPROX = 3.14159;
constexpr double SMOOTHING = 0.85;  // per block, so silence sinks the display within a second
constexpr double MAGNITUDE_SCALE = 0.00125;
constexpr double COLUMN_STEP = 0.04879016416943205;   // the EQ curve's spacing
constexpr double BINS_PER_40_HZ = 3.413333333333333;  // bins are 11.71875 Hz wide
constexpr int STEP_FILL_COLUMNS = 49;                 // low columns share bins; their steps are smoothed over

int row_of(float b) {
    if (b > 80.5f) return EQ_ROW_TOP;
    if (b < 0.5f) return EQ_ROW_BOTTOM;
    return static_cast<int>(108.5f - b);
}

void analyse(Analyser& a) {
    memset(a.buffer + ANALYSER_BLOCK, 0, sizeof(float) * (ANALYSER_POINTS - ANALYSER_BLOCK));
    real_fft_forward(&a.fft, a.buffer);
    // Bin 0's pair holds DC and Nyquist; its weight k = 0 keeps it out of the display anyway.
    for (int k = 0; k < ANALYSER_BINS; ++k) {
        const double re = a.buffer[2 * k];
        const double im = a.buffer[2 * k + 1];
        a.spectrum[k] = static_cast<float>(a.spectrum[k] * SMOOTHING) +
                        static_cast<float>(k * sqrt(re * re + im * im) * MAGNITUDE_SCALE);
    }
    int rows[ANALYSER_COLUMNS];
    for (int j = 0; j < ANALYSER_COLUMNS; ++j) {
        const int bin = static_cast<int>(exp(j * COLUMN_STEP) * BINS_PER_40_HZ);
        rows[j] = row_of(a.spectrum[bin]);
    }
    for (int k = 0; k < STEP_FILL_COLUMNS; ++k)
        if (rows[k + 1] == rows[k]) rows[k + 1] = static_cast<int>((rows[k + 2] + rows[k + 1]) * 0.5);
    for (int j = 0; j < ANALYSER_COLUMNS; ++j)
        a.rows[j].store(rows[j], std::memory_order_relaxed);
    eq_curve_changed.store(1, std::memory_order_relaxed);
}

}  // namespace

void analyser_init(Analyser& a) {
    memset(a.buffer, 0, sizeof a.buffer);
    memset(a.spectrum, 0, sizeof a.spectrum);
    a.counter = 0;
    for (std::atomic<int>& row : a.rows)
        row.store(EQ_ROW_BOTTOM, std::memory_order_relaxed);
    if (real_fft_init(&a.fft, ANALYSER_POINTS) < 0) debug_log(LOG_FATAL, "rdft_init < 0");
}

void analyser_free(Analyser& a) {
    real_fft_free(&a.fft);
}

void analyser_feed(Analyser& a, float x) {
    const int i = a.counter;
    a.buffer[i] = static_cast<float>((cos((1.0 + i * WINDOW_STEP) * PI_APPROX) + 1.0) * x);
    if (i < ANALYSER_BLOCK - 1) {
        a.counter = i + 1;
        return;
    }
    a.counter = 0;
    analyse(a);
}
