// Recording and audition as the rest of the unit asks for them, and what a stopped recording leaves. The
// audio thread is the only writer of `recording` and `audition` (model/patch.h): buttons, service keys and
// editors post a request here, which it takes at the start of its next period. A saved recording waits in
// the media flags until the next list refresh makes it its slot's sample.
#pragma once

#include <stdint.h>

#include <atomic>

#include "platform/files.h"

constexpr int REC_MAX_FRAMES = 1052928;  // 21.936 s: a recording stops by itself here

enum RecordingRequest : int { REC_REQUEST_NONE = 0, REC_REQUEST_START = 1, REC_REQUEST_STOP = 2 };
enum AuditionSource : int { AUDITION_SOURCE = 0, AUDITION_RESPONSE = 1 };
enum AuditionRequest : int {
    AUDITION_REQUEST_NONE = 0,
    AUDITION_REQUEST_SOURCE = 1,    // start, playing the slot's source sample
    AUDITION_REQUEST_RESPONSE = 2,  // start, playing its rendered response
    AUDITION_REQUEST_STOP = 3,
};

extern std::atomic<int> recording_request;  // RecordingRequest; the audio thread takes it
extern std::atomic<int> audition_request;   // AuditionRequest; the audio thread takes it

// Any thread: a recording starts when none runs, else the running one stops. The request says which, as
// the caller saw it, so a stop that crosses the stop at the length limit does not start a new recording.
void toggle_recording();
// Any thread: an audition of the active slot starts (AuditionSource) when none plays, else it stops.
void toggle_audition(int source);

// The last take: written by the audio thread when a recording stops (slot and frames before `stops`,
// release); `copied` is the stop number whose frames the slot's compute thread has copied into its take
// buffer, the one a save writes.
struct Take {
    std::atomic<int> slot{-1};
    std::atomic<int> frames{0};
    std::atomic<uint32_t> stops{0};
    std::atomic<uint32_t> copied{0};
};
extern Take last_take;
// Frames recorded so far by the running (or last) recording; the audio thread writes it.
extern std::atomic<int> rec_pos;

// 0 nothing requested yet; 1 a rescan of the media is requested; 2 the main loop has taken the request.
extern std::atomic<int> media_rescan_request;
// Raised (release) by a recording save once the path and slot below hold the new file: the next list
// refresh makes it that slot's sample.
extern std::atomic<uint8_t> select_saved_recording;
extern char saved_recording_path[PATH_BYTES];
extern std::atomic<int> saved_recording_slot;

// Back to the start-up state (tests).
void recording_state_reset();
