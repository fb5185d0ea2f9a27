// Spectrum analyser of the unit's output: Hann-windowed 2048-sample blocks, smoothed, as 128 display rows.
#pragma once

#include <atomic>

#include "dsp/real_fft.h"

constexpr int ANALYSER_BLOCK = 2048;   // windowed samples per analysis (42.7 ms)
constexpr int ANALYSER_POINTS = 4096;  // the block zero-padded to twice its length
constexpr int ANALYSER_BINS = 2048;
constexpr int ANALYSER_COLUMNS = 128;  // at the EQ curve's frequencies

// Fed and analysed on the audio thread; the rows are read by the main thread.
struct Analyser {
    alignas(64) float buffer[ANALYSER_POINTS];
    float spectrum[ANALYSER_BINS];  // smoothed magnitudes, display units
    int counter = 0;                // 0..2047, position in the block
    RealFft fft;
    std::atomic<int> rows[ANALYSER_COLUMNS];
};

// The output analyser, fed by the signal chain.
extern Analyser analyser;

// Creates the 4096-point transform; outside the audio thread, before the first feed. FATAL on failure.
void analyser_init(Analyser& a);
void analyser_free(Analyser& a);

// One output sample; every 2048th call analyses the block, updates the rows and raises eq_curve_changed.
void analyser_feed(Analyser& a, float x);
