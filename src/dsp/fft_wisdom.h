// FFTW's measured plans kept on internal storage ("wisdom"), so that only a unit's very first start pays
// for measuring them, and even that start does not wait: until the plans are there, transforms use av_tx,
// which needs no measuring.
#pragma once

#include <atomic>

inline constexpr char FFT_WISDOM_FILE[] = "/media/internal/fft.wisdom";

// The transform sizes the unit uses: the convolver's partitions of 64 .. 32768 frames and the analyser.
constexpr int FFT_WISDOM_MIN_SIZE = 128;
constexpr int FFT_WISDOM_MAX_SIZE = 65536;

// Imports the wisdom file (a unit path). 0 imported; -1 no file; -2 refused with a WARN: corrupt (its
// checksum or FFTW's reading fails), foreign (measured on another machine) or stale (another FFTW version).
int fft_wisdom_load(const char* unit_path);

// Measures FFTW plans for every size from min_size to max_size and writes them to unit_path, durably (a
// power cut leaves the old file or the new one). 0, -1 when the file could not be written, -2 when `stop`
// was set before the last size (nothing written).
int fft_wisdom_measure(const char* unit_path, int min_size = FFT_WISDOM_MIN_SIZE,
                       int max_size = FFT_WISDOM_MAX_SIZE, const std::atomic<bool>* stop = nullptr);

// The start-up choice: with good wisdom, FFTW at once. Without, av_tx now, and a low-priority thread that
// measures the plans, writes the file and then makes FFTW the transform of every convolver built after it.
// Nothing happens when the app has already chosen a transform (real_fft_prefer_backend).
// The sizes measured may be narrowed (a test).
void fft_wisdom_start(const char* unit_path, int min_size = FFT_WISDOM_MIN_SIZE,
                      int max_size = FFT_WISDOM_MAX_SIZE);
// Waits for the measuring thread, if one runs, to finish its work.
void fft_wisdom_wait();
// Shutdown: the measuring thread, if one runs, stops after the size it is measuring and writes nothing.
void fft_wisdom_stop();
