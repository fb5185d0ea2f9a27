// The audio thread: codec capture and playback through ALSA, one 64-frame period at a time.
#pragma once

#include <stdint.h>

#include <atomic>

constexpr int PERIOD_FRAMES = 64;
constexpr int SAMPLE_RATE = 48000;

// Written by the main thread, read by the audio thread once per period.
struct AudioThreadControl {
    std::atomic<uint8_t> quit{0};    // 1: leave the loop at the end of the period
    std::atomic<uint8_t> resync{0};  // 1: re-align the capture at the next period
    // Work of a module above the engine that runs on the audio thread once per period, before the chain
    // (the USB MIDI poll); handed down at start-up before the thread starts. Null: none.
    void (*period_poll)() = nullptr;
};

// The audio thread's control record.
extern AudioThreadControl audio_control;

// Thread entry; arg is the AudioThreadControl. Returns when quit is set, with both devices closed.
void* pcm_read(void* arg);

// One period: int32 capture frames in, int32 playback frames out (interleaved stereo).
void audio_period(const int32_t* capture_raw, int32_t* playback_raw, int n);

// Float to codec sample: clamped to -1..1, scaled by 2^31, truncated and saturated (1.0 -> 2147483647).
int32_t float_to_codec(float x);
// Codec sample to float: sample x 2^-31.
float codec_to_float(int32_t x);

// 1: every period copies the input to the output unprocessed (the 't' service key).
extern std::atomic<uint8_t> passthrough_test;

// Periods played since the audio thread started; read by watchers (the simulator's --seconds).
extern std::atomic<long> audio_periods_played;
