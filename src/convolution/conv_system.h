// One impulse-response slot (A or B): its source sample, the rendered response, three convolvers in the
// roles previous/active/standby, and the compute thread that rebuilds the response when the slot changes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "dsp/partitioned_convolver.h"
#include "model/patch.h"
#include "model/slot_view.h"

constexpr int IR_BUFFER_FRAMES = 1056000;    // 22 s per channel
constexpr int RESPONSE_CUT_FRAMES = 952576;  // a longer response is cut here ...
constexpr int RESPONSE_MAX_SIZE = 1048576;   // ... and the convolver covers this much
constexpr int RESPONSE_HEADROOM = 96000;     // convolver frames beyond a shorter response
constexpr float PITCH_DEADBAND = 0.02f;      // octaves treated as no pitch change
constexpr int RESPONSE_PRIORITY = 49;        // base priority of a convolver's layer threads
constexpr int HISTORY_FRAMES = 1056000;      // 22 s of slot A's feed, for priming a new convolver

// Slot A's feed after its equaliser, interleaved stereo: written by the audio thread, read by a compute
// thread when it primes a convolver. history_mark is the write position at the last convolver call.
extern float input_history[2 * HISTORY_FRAMES];
extern std::atomic<int> history_mark;

// Where the slots find the file behind an IR index: the unit's IR list, which lives above the slots and is
// handed down at start-up. Both are called on a slot's compute thread.
struct IrCatalog {
    int (*count)();                                   // files listed
    bool (*path)(int index, char* out, size_t size);  // false when the index is not listed
};
// Until a catalog is set the list is empty and nothing builds.
void conv_system_set_catalog(const IrCatalog& catalog);

enum NormMode : int { NORM_PEAK = 0, NORM_ENERGY = 1, NORM_RMS = 2, NORM_MATCH = 3 };
enum ComputeState : int { COMPUTE_POLL = 0, COMPUTE_BUILD = 1, COMPUTE_PUBLISH = 2 };
// What the compute thread found at its last poll, for a simulation that holds the audio until a slot has
// caught up with a change: nothing to do, a build under way, or a change that waits for the audio thread
// to take the last response (it takes it once no crossfade runs).
enum SlotWork : int { SLOT_SETTLED = 0, SLOT_BUILDING = 1, SLOT_AWAITS_AUDIO = 2 };

// The slot values the last build used; every float starts at -1 so that the first poll builds.
struct AppliedParams {
    float pitch_eff = -1.0f;
    float pos_eff = -1.0f;
    float attack = -1.0f;
    float release = -1.0f;
    int ir_index = -1;
    int reverse = -1;
};

struct ConvSystem {
    ConvSystem(char slot_id, SlotParams* slot_params, SlotView* slot_view);
    ConvSystem(const ConvSystem&) = delete;
    ~ConvSystem();

    char id;
    PartitionedConvolver convolvers[3];
    // Roles: only the compute thread touches standby, and only while ir_ready is clear; only the audio
    // thread rotates the roles, and only while ir_ready is set.
    PartitionedConvolver* previous;
    PartitionedConvolver* active;
    PartitionedConvolver* standby;

    SlotView* view;  // the sample's size, waveform and build counters, as others see them

    float* response_buffers[IR_CHANNELS];
    float* source_buffers[IR_CHANNELS];
    float* work_buffer;  // 2 x IR_BUFFER_FRAMES
    float* take_buffer;  // 2 x IR_BUFFER_FRAMES interleaved

    // A stopped recording in the source: the audio thread sets its frames and number, then raises
    // take_pending (release); the compute thread makes it the slot's sample, copies it into take_buffer
    // and then stores its number in take_copied (release), which a save waits for.
    std::atomic<uint8_t> take_pending{0};
    std::atomic<int> take_frames{0};
    std::atomic<uint32_t> take_number{0};
    std::atomic<uint32_t> take_copied{0};
    std::atomic<uint8_t> ir_ready{0};  // release by the compute thread, acquire by the audio thread
    // The source and response buffers belong to the audio thread while it records into them or plays them
    // (claimed), and to the compute thread while it builds; each raises its flag and then looks at the
    // other's (both sequentially consistent), so the two never overlap.
    std::atomic<uint8_t> claimed{0};
    std::atomic<uint8_t> building{0};
    std::atomic<uint8_t> saving{0};  // a save holds the take buffer: no build (and no take copy) starts

    // Audio thread only. Nothing plays before the first response, so there is nothing to fade out: it
    // rotates in at once and fades in over the slot's slew.
    float ir_fade = 0.0f;
    float ir_fade_rate = -1.0f;

    SlotParams* params;
    AppliedParams applied_params;
    int state = COMPUTE_POLL;
    std::atomic<int> work{SLOT_SETTLED};  // SlotWork, published at each poll
    std::atomic<uint32_t> polls{0};       // polls so far

    bool synchronous = false;  // offline rendering: every convolver layer runs in the calling thread
    int inline_layers = -1;  // >= 0: the layers computed by the audio thread, unmeasured (the board's budget)
    std::atomic<bool> cancel{false};

    int load_response(const char* path);
    // 0 with a running response in standby; -1 when the file failed to load (standby left idle, so the
    // slot plays silence); -2 when there is no sample to build from.
    int activate_response(int load_enable);
    void set_frame_count(int frames);
    // Recomputes the view's wave_peaks from the source; compute thread only (or before it starts).
    void update_wave_peaks();
};

extern ConvSystem conv_system_a;
extern ConvSystem conv_system_b;

// Debug switches of the service keys.
extern std::atomic<int> norm_mode;  // NormMode, default NORM_RMS
extern std::atomic<bool> refeed;    // prime a new convolver with the recent input

// Renders one channel: start position, fade-in, decay and normalisation. Returns the frames written.
int shape_response(float* out, const float* source, int frames, int norm_mode, float seconds, float start_s,
                   float fade_s, float decay_s, float peak_ratio);

// One step of the compute thread's state machine; true when the thread should sleep 5 ms before the next.
bool compute_step(ConvSystem* system);
// Thread entry; arg is the ConvSystem. Ends at the first poll after compute_thread_cancel.
void* compute_thread(void* arg);
void compute_thread_cancel(ConvSystem* system);

// Stops and frees the three convolvers and returns the slot to its state at construction (keeping its
// buffers). Only while neither a compute thread nor the audio thread uses the slot.
void conv_system_reset(ConvSystem* system);

// The ConvSystem of SLOT_A or SLOT_B.
ConvSystem* conv_system_of(int slot);

// Audio thread: claims the slot's source and response buffers until conv_system_unclaim. False while the
// compute thread builds (nothing claimed; try again at a later period). While claimed, the slot builds
// nothing: changes wait and are built once it is released.
bool conv_system_claim(ConvSystem* system);
void conv_system_unclaim(ConvSystem* system);

// Any thread but the slot's own: holds the take buffer still (no build, so no take copy, starts) until
// conv_system_release_take. False, with nothing held, when the build under way did not end within
// timeout_ms.
bool conv_system_hold_take(ConvSystem* system, int timeout_ms);
void conv_system_release_take(ConvSystem* system);
