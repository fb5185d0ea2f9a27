// What the virtual codec hears and what it plays: capture sources and the WAV file of the DAC's output.
#pragma once

#include <sndfile.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace virtual_codec {

constexpr int RATE = 48000;
constexpr int CHANNELS = 2;

// Reads any sound file as 48 kHz stereo codec samples (interleaved int32). Integer content at 48 kHz keeps
// every bit; float content is scaled by 2^31 and saturated; other rates are resampled; mono is duplicated
// and channels after the second are dropped. 0, or -1 with a reason in *error.
int load_source(const std::string& path, std::vector<int32_t>* frames, std::string* error);

// A four-second phrase of plucked tones, stereo, peak at -6 dBFS; the same samples on every call.
const std::vector<int32_t>& demo_source();

// The DAC's timeline: frame T of the file is what the codec played at clock time T.
struct OutputFile {
    SNDFILE* file = nullptr;
    int64_t frames = 0;          // frames in the file, pending ones included
    int64_t max_frames = 0;      // 0: unlimited
    std::vector<float> pending;  // written in blocks; the header is rewritten after each block
};

// Creates the file, or with append reopens it to continue its timeline. 0, or -1 with a reason.
int output_open(OutputFile* out, const std::string& path, int64_t max_frames, bool append,
                std::string* error);
// n frames played from clock time `time` on; any gap since the previous frames becomes silence.
void output_play(OutputFile* out, int64_t time, const int32_t* frames, int64_t n);
void output_close(OutputFile* out);

}  // namespace virtual_codec
