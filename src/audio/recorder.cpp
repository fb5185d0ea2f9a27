// The take that is heard is the take that is saved: a recording keeps the slot it started on, holds the
// slot's buffers from its first frame to its stop, and hands its exact length to the slot's compute thread,
// which makes it the sample and copies it for the save.
#include "audio/recorder.h"

#include <string.h>

#include <algorithm>

#include "convolution/conv_system.h"
#include "log/log.h"
#include "model/mcu_commands.h"
#include "model/patch.h"
#include "model/recording.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr int POSITION_LOG_PERIODS = 750;  // a recording reports its length once a second
constexpr float AUDITION_SOURCE_GAIN = 0.5f;
constexpr float AUDITION_RESPONSE_GAIN = 5.0f;

int rec_slot = -1;        // the slot being recorded into, fixed at the start
int audition_slot = -1;   // the slot being auditioned, fixed at the start
int audition_source = 0;  // AuditionSource
int audition_pos = 0;
int periods_recorded = 0;

ConvSystem* slot_system(int slot) {
    return conv_system_of(slot == SLOT_B ? SLOT_B : SLOT_A);
}

// The slot's buffers stay claimed while either a recording or an audition uses them.
void release_unless_used(int slot) {
    if (slot < 0) return;
    const bool used = (recording.load(RELAXED) != 0 && rec_slot == slot) ||
                      (audition.load(RELAXED) != 0 && audition_slot == slot);
    if (!used) conv_system_unclaim(slot_system(slot));
}

// False while the slot cannot be taken yet: its compute thread builds, or has not copied the last take
// out of the buffers a new recording would overwrite. The request then waits for a later period.
bool start_recording() {
    const int slot = active_slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A;
    ConvSystem* s = slot_system(slot);
    if (s->take_pending.load(std::memory_order_acquire) != 0 || !conv_system_claim(s)) return false;
    rec_slot = slot;
    rec_pos.store(0, RELAXED);
    periods_recorded = 0;
    recording.store(1, std::memory_order_release);
    debug_log(LOG_INFO, "RECORD [%d]", 1);
    mcu_send_status_led(0x00);
    return true;
}

void stop_recording() {
    const int frames = rec_pos.load(RELAXED);
    ConvSystem* s = slot_system(rec_slot);
    recording.store(0, std::memory_order_release);
    debug_log(LOG_INFO, "RECORD [%d]", 0);
    debug_log(LOG_INFO, "REC DONE: NCHAN [%d] ir_nfram [%d]", 2, frames);
    const uint32_t number = last_take.stops.load(RELAXED) + 1;
    last_take.slot.store(rec_slot, RELAXED);
    last_take.frames.store(frames, RELAXED);
    last_take.stops.store(number, std::memory_order_release);
    s->take_frames.store(frames, RELAXED);
    s->take_number.store(number, RELAXED);
    s->take_pending.store(1, std::memory_order_release);
    recording_pending.store(1, std::memory_order_release);
    release_unless_used(rec_slot);
    mcu_send_status_led(0xFF);
    mcu_send_led(LED_SLOT_A, bypass_a.load(RELAXED) == 0 ? 1 : 0);
}

void take_recording_request() {
    const int request = recording_request.load(std::memory_order_acquire);
    if (request == REC_REQUEST_NONE) return;
    const bool running = recording.load(RELAXED) != 0;
    if (request == REC_REQUEST_START && !running) {
        if (!start_recording()) return;  // asked again at the next period
    } else if (request == REC_REQUEST_STOP && running) {
        stop_recording();
    }
    // A start while recording or a stop while idle was overtaken (by the stop at the limit): dropped.
    int expected = request;
    recording_request.compare_exchange_strong(expected, REC_REQUEST_NONE, std::memory_order_acq_rel);
}

void take_audition_request() {
    const int request = audition_request.load(std::memory_order_acquire);
    if (request == AUDITION_REQUEST_NONE) return;
    const bool playing = audition.load(RELAXED) != 0;
    if (request == AUDITION_REQUEST_STOP && playing) {
        audition.store(0, std::memory_order_release);
        release_unless_used(audition_slot);
        mcu_send_led(LED_AUDITION, 0);
    } else if (request != AUDITION_REQUEST_STOP && !playing) {
        const int slot = active_slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A;
        if (!conv_system_claim(slot_system(slot))) return;  // a build runs: asked again next period
        audition_slot = slot;
        audition_source = request == AUDITION_REQUEST_RESPONSE ? AUDITION_RESPONSE : AUDITION_SOURCE;
        audition_pos = 0;
        audition.store(1, std::memory_order_release);
        mcu_send_led(LED_AUDITION, 1);
    }
    int expected = request;
    audition_request.compare_exchange_strong(expected, AUDITION_REQUEST_NONE, std::memory_order_acq_rel);
}

// The raw input of the period into the recorded slot's source, up to the limit.
void record_frames(const float* left, const float* right, int n) {
    ConvSystem* s = slot_system(rec_slot);
    const int pos = rec_pos.load(RELAXED);
    const int count = std::min(n, REC_MAX_FRAMES - pos);
    memcpy(s->source_buffers[0] + pos, left, sizeof(float) * count);
    memcpy(s->source_buffers[1] + pos, right, sizeof(float) * count);
    rec_pos.store(pos + count, RELAXED);
    if (++periods_recorded % POSITION_LOG_PERIODS == 0) debug_log(LOG_INFO, "rec_pos [%d]", pos + count);
    if (pos + count >= REC_MAX_FRAMES) stop_recording();
}

}  // namespace

void recorder_period(const float* in_left, const float* in_right, int n) {
    take_recording_request();
    take_audition_request();
    if (recording.load(RELAXED) != 0) record_frames(in_left, in_right, n);
}

bool audition_play(int n, float* out_left, float* out_right) {
    if (audition.load(RELAXED) == 0) return false;
    const ConvSystem* s = slot_system(audition_slot);
    const bool response = audition_source == AUDITION_RESPONSE;
    const float* left = response ? s->response_buffers[0] : s->source_buffers[0];
    const float* right = response ? s->response_buffers[1] : s->source_buffers[1];
    const float gain = response ? AUDITION_RESPONSE_GAIN : AUDITION_SOURCE_GAIN;
    int length = response ? s->view->response_frames.load(RELAXED) : s->view->audition_frames.load(RELAXED);
    length = std::clamp(length, 0, IR_BUFFER_FRAMES);
    if (length == 0) {
        // Nothing to play: silence, and nothing read.
        memset(out_left, 0, sizeof(float) * n);
        memset(out_right, 0, sizeof(float) * n);
        audition_pos = 0;
        return true;
    }
    // Frame by frame modulo the length: a source shorter than a period, or one that ends near the end of
    // the buffers, is never read past.
    int pos = audition_pos % length;
    for (int i = 0; i < n; ++i) {
        const float g = gain * global_wet.load(RELAXED);
        out_left[i] = left[pos] * g;
        out_right[i] = right[pos] * g;
        if (++pos == length) {
            pos = 0;
            debug_log(LOG_INFO, "wrap");
        }
    }
    audition_pos = pos;
    return true;
}

int audition_position() {
    return audition_pos;
}

void recorder_reset() {
    for (int slot : {SLOT_A, SLOT_B})
        conv_system_unclaim(slot_system(slot));
    rec_slot = audition_slot = -1;
    audition_source = 0;
    audition_pos = 0;
    periods_recorded = 0;
    recording_state_reset();
}
