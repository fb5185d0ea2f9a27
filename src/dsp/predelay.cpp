// Predelay lines. A move between delay times crossfades two read positions so that it never clicks;
// a request that arrives during a move waits for its end.
#include "dsp/predelay.h"

#include <string.h>

namespace {

constexpr float MOVE_STEP = 1.0f / PREDELAY_MOVE_FRAMES;

int wrap(int pos) {
    return pos < 0 ? pos + PREDELAY_FRAMES : pos;
}

void apply_time(PredelayLine& line, float t) {
    if (t == line.time_current) return;
    line.time_requested.store(t, std::memory_order_relaxed);
    if (line.time_fade < 1.0f) return;
    line.time_current = t;
    int frames = static_cast<int>(t * 48000.0f);
    if (frames < 1) frames = 1;
    if (frames > PREDELAY_FRAMES - 1) frames = PREDELAY_FRAMES - 1;
    line.delay_frames = frames;
    line.read_old = line.read_new;
    line.read_new = wrap(line.write_pos - frames);
    line.time_fade = 0.0f;
}

}  // namespace

void predelay_init(PredelayLine& line) {
    memset(line.buffer, 0, sizeof line.buffer);
    line.delay_frames = 1;
    line.write_pos = 0;
    line.read_old = 0;
    line.read_new = 0;
    line.mix = 1.0f;
    line.time_current = -1.0f;
    line.time_fade = 0.0f;
    line.time_requested.store(PREDELAY_FIRST_TIME, std::memory_order_relaxed);
    apply_time(line, PREDELAY_FIRST_TIME);
}

void predelay_request_time(PredelayLine& line, float seconds) {
    line.time_requested.store(seconds, std::memory_order_relaxed);
}

float predelay_process(PredelayLine& line, float x, float feedback) {
    float w_new, w_old;
    // At rest from the moment the move completes: a fade left at exactly 1 would otherwise step past it
    // every other frame and mix a sliver of the old read position back in.
    if (line.time_fade >= 1.0f) {
        line.time_fade = 1.0f;
        const float requested = line.time_requested.load(std::memory_order_relaxed);
        if (requested != line.time_current) {
            apply_time(line, requested);
            w_new = 0.0f;
            w_old = 1.0f;
        } else {
            w_new = 1.0f;
            w_old = 0.0f;
        }
    } else {
        line.time_fade += MOVE_STEP;
        w_new = line.time_fade;
        w_old = 1.0f - line.time_fade;
    }
    const float d = w_old * line.buffer[line.read_old] + w_new * line.buffer[line.read_new];
    const float w = d * feedback + (1.0f - feedback) * x;
    line.buffer[line.write_pos] = w;
    if (++line.read_old == PREDELAY_FRAMES) line.read_old = 0;
    if (++line.write_pos == PREDELAY_FRAMES) line.write_pos = 0;
    if (++line.read_new == PREDELAY_FRAMES) line.read_new = 0;
    return line.mix * d + (1.0f - line.mix) * w;
}
