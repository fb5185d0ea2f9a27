// Sound-file fixtures for tests: write generated audio, read files back as floats.
#pragma once

#include <string>
#include <vector>

// Writes interleaved stereo samples (-1..1) at 48 kHz with the given libsndfile format. true on success.
bool write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, int format);
// Reads a file as interleaved floats (sample x 2^-31 for integer content). channels and rate may be null.
bool read_wav(const std::string& path, std::vector<float>* interleaved, int* channels, int* rate);
// Deterministic noise-like stereo test signal whose samples are exact 24-bit values.
std::vector<float> signal_24bit(int frames, unsigned seed);
// How closely `played` (interleaved stereo) matches `rendered` from frame `from` on, over `frames` frames,
// at the lag of 0..max_lag frames that fits best (the codec's head start): the largest sample difference
// at that lag, which goes to *lag when given.
double best_lag_difference(const std::vector<float>& played, size_t from, const std::vector<float>& rendered,
                           size_t frames, int max_lag, int* lag = nullptr);
