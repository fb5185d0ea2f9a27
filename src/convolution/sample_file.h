// Reading impulse-response files into the slots' planar buffers, and writing recorded takes as WAV files.
#pragma once

constexpr int SAMPLE_NATIVE_RATE = 48000;
constexpr int SAMPLE_MAX_SECONDS = 22;
constexpr int SAMPLE_MAX_FRAMES = SAMPLE_NATIVE_RATE * SAMPLE_MAX_SECONDS;  // per channel buffer
constexpr int SAMPLE_MAX_CHANNELS = 4;
// Rates a file may claim. The upper bound keeps the one-piece read of 22 s below 68 MB; the lower keeps
// the conversion ratio inside what the rate converter accepts.
constexpr int SAMPLE_MIN_RATE = 1000;
constexpr int SAMPLE_MAX_RATE = 192000;

// Reads path (a unit path) into channels[0..3], each with room for SAMPLE_MAX_FRAMES floats, converted to
// 48000 Hz when resample is set and peak-normalised to 1.0. *channel_count gets 2 (mono is spread to
// buffers 0 and 1) or 4. Returns the frames per channel, or -1 with a WARN.
int in_libsndfile_load(const char* path, float* const channels[SAMPLE_MAX_CHANNELS], bool resample,
                       int* channel_count);

// Writes frames of interleaved stereo as a 48000 Hz 32-bit float WAV file. Returns 0, or -1 with a WARN.
int out_libsndfile_write(const char* path, const float* interleaved_stereo, int frames);
