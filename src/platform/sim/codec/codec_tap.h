// The virtual codec's monitor and line-in, shared with the simulator through one memory file: the codec
// copies every frame it plays into a ring that a listener reads behind it (a slow listener loses frames,
// the codec never waits), and, while `live` is set, its capture takes frames from a second ring that the
// simulator fills (from a web page's microphone or file) instead of its own source. The codec and the
// simulator are the only writers of their halves; every shared word is an atomic, frames as two 16-bit
// samples in one word.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

constexpr uint32_t CODEC_TAP_MAGIC = 0x4F525450u;
constexpr size_t CODEC_TAP_OUT_FRAMES = 1u << 17;  // 2.7 s of what the codec played
constexpr size_t CODEC_TAP_IN_FRAMES = 1u << 15;   // 0.68 s of line-in
// The line-in's latency is kept between these: the capture waits for PRIME frames after running dry and
// drops the oldest frames beyond MAX, so a sender whose clock runs a little fast or slow is followed.
constexpr uint64_t CODEC_TAP_IN_PRIME = 4800;  // 100 ms at 48 kHz
constexpr uint64_t CODEC_TAP_IN_MAX = 14400;   // 300 ms

struct CodecTap {
    uint32_t magic = CODEC_TAP_MAGIC;
    uint32_t bytes = sizeof(CodecTap);
    // Written by the codec.
    std::atomic<uint64_t> played{0};  // frames ever played; frame n sits at out[n % CODEC_TAP_OUT_FRAMES]
    std::atomic<uint32_t> out[CODEC_TAP_OUT_FRAMES];
    std::atomic<uint64_t> in_read{0};   // line-in frames taken or dropped
    std::atomic<uint64_t> in_short{0};  // capture frames the line-in could not fill (silence instead)
    std::atomic<int> in_primed{0};
    // Written by the simulator.
    std::atomic<int> live{0};  // 1: the capture takes the line-in instead of its source
    std::atomic<uint64_t> in_written{0};
    std::atomic<uint32_t> in[CODEC_TAP_IN_FRAMES];
};

// Simulator: a fresh tap in a new memory file, the file's descriptor in *fd; nullptr on failure.
CodecTap* codec_tap_create(int* fd);
// Codec: maps the tap at path (e.g. "/proc/self/fd/7"); nullptr when it is not a tap.
CodecTap* codec_tap_map(const char* path);
void codec_tap_unmap(CodecTap* tap);

// Codec: n interleaved stereo frames just played (full-scale 32-bit samples).
void codec_tap_play(CodecTap* tap, const int32_t* frames, int64_t n);
// Listener: up to max frames (interleaved 16-bit stereo) from *position on; a listener more than a
// second behind, or never started (*position 0), skips to 0.1 s behind the codec. Returns the frames.
size_t codec_tap_listen(const CodecTap* tap, uint64_t* position, int16_t* frames, size_t max);

// Simulator: queues line-in frames (interleaved 16-bit stereo); returns how many fitted.
size_t codec_tap_line_in(CodecTap* tap, const int16_t* frames, size_t n);
// Codec: n capture frames from the line-in, silence where it has none.
void codec_tap_capture(CodecTap* tap, int32_t* frames, int64_t n);
