// The patch (global values, two slots, two equalisers) and the engine-wide state around it.
#pragma once

#include <stdint.h>

#include <atomic>

// Written by the main, panel and audio threads and read by the audio and compute threads without a lock:
// every field is one word, written with one relaxed store, and no reader needs two fields to agree.

constexpr int SLOT_A = 0;
constexpr int SLOT_B = 1;

enum DryMode : int {
    DRY_MIX = 0,     // the digital dry signal at level dry
    DRY_DIRECT = 1,  // the codec's analogue line bypass carries the dry signal
    DRY_KILL = 2,    // no dry signal
};

enum EqType : int { EQ_BELL = 0, EQ_LOWSHELF = 1, EQ_HIGHSHELF = 2, EQ_LOWPASS = 3, EQ_HIGHPASS = 4 };
constexpr int EQ_BANDS = 5;  // band 0 is the slot's high-pass, bands 1..4 the equaliser

// One equaliser band as a preset stores it. The engine's filters and the editor's curves follow these
// knobs; nothing else of a band is shared between threads.
struct EqBandParams {
    std::atomic<int> type{EQ_BELL};
    std::atomic<double> freq_knob{0.0};  // 0..1, 20 Hz .. 20 kHz (cubic)
    std::atomic<double> res_knob{0.33};  // 0..1, Q 0.08 .. 10
    std::atomic<double> gain_knob{0.5};  // 0..1, -18 .. +18 dB, 0.5 flat
};

struct EqParams {
    EqParams();  // the default bank
    EqParams(const EqParams&) = delete;
    EqBandParams band[EQ_BANDS];
};

struct EqBandDefault {
    int type;
    double freq_knob, res_knob, gain_knob;
};
// Flat apart from a 20 Hz high-pass; the shelves and bells sit where players usually reach for them.
constexpr EqBandDefault EQ_DEFAULTS[EQ_BANDS] = {
    {EQ_HIGHPASS, 0.0, 0.267, 0.5}, {EQ_LOWSHELF, 0.158, 0.33, 0.5}, {EQ_BELL, 0.289, 0.33, 0.5},
    {EQ_BELL, 0.499, 0.33, 0.5},    {EQ_HIGHSHELF, 1.0, 0.267, 0.5},
};

void eq_params_set(EqBandParams& band, int type, double freq_knob, double res_knob, double gain_knob);
void eq_params_reset_band(EqParams& eq, int index);
void eq_params_reset(EqParams& eq);

struct SlotParams {
    std::atomic<float> predelay{0.0f};         // ms, 0..2000
    std::atomic<float> predelay_target{0.0f};  // ms the slot's predelay lines move to
    std::atomic<float> pitch_eff{0.0f};        // -2..2, derived
    std::atomic<float> pitch{0.0f};            // -1..1
    std::atomic<float> pitch_mod{0.0f};
    std::atomic<float> pos_eff{0.0f};   // 0..1, pos plus modulation
    std::atomic<float> pos{0.0f};       // 0..1 of the response length
    std::atomic<float> attack{0.0f};    // 0..1; fade-in of attack^3 x length
    std::atomic<float> release{1.0f};   // 0..1; fade-out of 10 x release^3 x length
    std::atomic<float> wet_eff{1.0f};   // linear, wet plus modulation
    std::atomic<float> wet{1.0f};       // linear, 0..1
    std::atomic<float> feedback{0.0f};  // predelay feedback, 0..1
    std::atomic<int> ir_index{0};       // into the IR file list
    std::atomic<uint8_t> reverse{0};
    std::atomic<uint8_t> reverse_applied{0};  // the source buffers hold the sample reversed
    std::atomic<float> width_sq{1.0f};        // 0..4, derived
    std::atomic<float> width{1.0f};           // 0 mono, 1 unchanged, 2 widest
    std::atomic<float> width_mod{0.0f};
    std::atomic<float> hpf{0.0f};   // Hz; stored and shown only, the slot's high-pass is EQ band 0
    std::atomic<float> slew{0.2f};  // s, crossfade to a new response
};

struct PresetParams {
    std::atomic<float> dry{0.0f};    // linear, 0..1
    std::atomic<float> xfade{0.0f};  // 0 only slot A .. 1 only slot B
    std::atomic<int> dry_mode{DRY_MIX};
    std::atomic<int> exp_map{0};    // 0 none, 1 A, 2 B, 3 both
    std::atomic<int> exp_dest{0};   // 0 pos, 1 wet, 2 xfade, 3 pitch
    std::atomic<int> midi{0};       // program, 0 none
    std::atomic<int> threshold{0};  // 0 off, else gate at threshold - 81 dB
    SlotParams slot[2];             // SLOT_A, SLOT_B
    EqParams eq[2];
};

// The one current patch.
extern PresetParams preset_params;

// Engine state outside any preset.
extern std::atomic<int> active_slot;  // SLOT_A or SLOT_B: what controls, editors and display act on
extern std::atomic<int> other_slot;
extern std::atomic<uint8_t> slot_swap_request;  // the audio thread swaps the two at its next period
extern std::atomic<uint8_t> bypass_a;           // 1: the slot's feed is muted and its LED dark
extern std::atomic<uint8_t> bypass_b;
extern std::atomic<uint8_t> b_enabled;  // 0 stops slot B's convolvers
extern std::atomic<float> input_level;  // stored, 0..1
extern std::atomic<float> input_level_eff;
extern std::atomic<float> xfade_eff;
extern std::atomic<float> global_wet;         // last wet-control value, also the audition gain
extern std::atomic<uint8_t> error_injection;  // test switch: both inputs become +infinity
// Last-state values the controls read (start 0): the auxiliary input's destination (a change clears the
// modulation terms it no longer owns) and which slots CV modulation covers (0 A, 1 B, 2 both).
extern std::atomic<int> aux_dest;
extern std::atomic<int> cv_map;
extern std::atomic<float> envelope;  // the chain's outputs, read for display
extern std::atomic<float> gate;      // 0 open .. 1 closed
extern std::atomic<uint8_t> output_clip;
extern std::atomic<uint8_t> limiter_active;
// The audio thread's own state, published for the controls and the screens.
extern std::atomic<uint8_t> recording;  // 1 while the input is being recorded
extern std::atomic<uint8_t> audition;   // 1 while an audition replaces the signal chain
// 1 while a finished recording is held and not yet saved; the naming editor then offers to save it.
extern std::atomic<uint8_t> recording_pending;
extern std::atomic<uint32_t> slot_swaps;  // exchanges of active_slot and other_slot so far
// Whole patches loaded so far (presets, the saved state); the loading thread adds one after each, and the
// panel thread then catches its pots at the new values.
extern std::atomic<uint32_t> patch_loads;
// 1 asks the main loop to end at its next frame: SIGINT, SIGTERM (from their handlers), the panel's reset
// hold, a finished firmware update.
extern std::atomic<uint8_t> quit_requested;
// Every user input (pot, button, encoder, MIDI byte) adds one, from whichever thread reads it; the main
// loop wakes the screensaver when the count moves.
extern std::atomic<uint32_t> input_activity;

// The bypass flag of SLOT_A or SLOT_B.
std::atomic<uint8_t>& bypass_flag(int slot);

// Each writes the stored value and recomputes the derived one.
void set_width(SlotParams& slot, float w);
void set_width_mod(SlotParams& slot, float m);
void set_pitch(SlotParams& slot, float p);
void set_pitch_mod(SlotParams& slot, float m);
