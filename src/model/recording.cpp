// The requests keep only the latest wish: the audio thread takes whatever stands at its next period.
#include "model/recording.h"

#include "model/patch.h"

std::atomic<int> recording_request{REC_REQUEST_NONE};
std::atomic<int> audition_request{AUDITION_REQUEST_NONE};
Take last_take;
std::atomic<int> rec_pos{0};
std::atomic<int> media_rescan_request{0};
std::atomic<uint8_t> select_saved_recording{0};
char saved_recording_path[PATH_BYTES];
std::atomic<int> saved_recording_slot{0};

// The store replaces any request the audio thread has not yet taken. Two toggles within one period
// both read the same recording value, so they ask for the same thing and do not cancel each other.
void toggle_recording() {
    const bool running = recording.load(std::memory_order_acquire) != 0;
    recording_request.store(running ? REC_REQUEST_STOP : REC_REQUEST_START, std::memory_order_release);
}

// While audition is 0, source AUDITION_RESPONSE asks for the rendered response and any other value
// asks for the source sample. While an audition plays, the request is always STOP, whatever the
// source.
void toggle_audition(int source) {
    int request = AUDITION_REQUEST_STOP;
    if (audition.load(std::memory_order_acquire) == 0)
        request = source == AUDITION_RESPONSE ? AUDITION_REQUEST_RESPONSE : AUDITION_REQUEST_SOURCE;
    audition_request.store(request, std::memory_order_release);
}

void recording_state_reset() {
    recording_request.store(REC_REQUEST_NONE);
    audition_request.store(AUDITION_REQUEST_NONE);
    recording.store(0);
    audition.store(0);
    recording_pending.store(0);
    rec_pos.store(0);
    // -1 is the slot's start value from Take.
    last_take.slot.store(-1);
    last_take.frames.store(0);
    last_take.stops.store(0);
    last_take.copied.store(0);
    select_saved_recording.store(0);
    // Only the first byte is cleared: the path reads as an empty string, and the rest of the
    // buffer is left as it was.
    saved_recording_path[0] = '\0';
    saved_recording_slot.store(0);
}
