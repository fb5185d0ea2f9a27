// A slot's predelay line: up to 2 s of delay with feedback; a new delay time crossfades in over 0.1 s.
#pragma once

#include <atomic>

constexpr int PREDELAY_FRAMES = 96000;      // ring of 2 s at 48 kHz
constexpr int PREDELAY_MOVE_FRAMES = 4800;  // a time change moves over 0.1 s
constexpr float PREDELAY_FIRST_TIME = 0.00001f;

struct PredelayLine {
    float buffer[PREDELAY_FRAMES];
    int delay_frames;  // 1 .. PREDELAY_FRAMES - 1
    int write_pos;
    int read_old;  // read position of the previous delay time
    int read_new;  // read position of the current delay time
    float mix;     // 1.0: the output is the delayed signal
    float time_current;
    float time_fade;                    // 0..1 progress of the move from read_old to read_new
    std::atomic<float> time_requested;  // seconds; written by the controls, taken at the next rest
};

// The state at construction, with the first request of PREDELAY_FIRST_TIME.
void predelay_init(PredelayLine& line);
// Any thread: the line moves to this time at its next rest; the latest request wins.
void predelay_request_time(PredelayLine& line, float seconds);
// Audio thread: one sample in, one out.
float predelay_process(PredelayLine& line, float x, float feedback);
