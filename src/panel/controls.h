// Pots and the expression pedal to patch parameters: the reading correction, the shift and EQ-editor
// layers, pickup, each control's law and value text, and expression-pedal modulation.
#pragma once

#include <atomic>

#include "model/patch.h"

constexpr int CONTROL_IDS = 100;
constexpr int CONTROL_TICKS = 100;  // how long a moved control counts as caught and as shown
constexpr int PICKUP_WINDOW = 50;   // a caught reading lies this close to the stored position

// Control ids: pot ids 0..19, the shift layer and the EQ editor's three value controls.
enum ControlId : int {
    CTL_PREDELAY = 0,
    CTL_EXPRESSION = 1,
    CTL_XFADE = 2,
    CTL_POS = 3,
    CTL_WET = 4,
    CTL_RELEASE = 5,
    CTL_WIDTH = 6,
    CTL_CV_FIRST = 16,  // 16..19: CV inputs, not acted on
    CTL_CV_LAST = 19,
    CTL_HPF = 34,
    CTL_SLEW = 35,
    CTL_PITCH = 36,
    CTL_ATTACK = 37,
    CTL_DRY = 38,
    CTL_EQ_FREQ = 41,
    CTL_EQ_GAIN = 42,
    CTL_EQ_Q = 43,
};

enum ExpDest : int { EXP_POS = 0, EXP_WET = 1, EXP_XFADE = 2, EXP_PITCH = 3 };
enum EqValueControl : int { EQ_CONTROL_FREQ = 0, EQ_CONTROL_GAIN = 1, EQ_CONTROL_Q = 2 };

// The pickups setting (system_settings.pickups, start off): a moved pot changes its value only once it
// meets the stored position.
void controls_set_pickups(bool on);
bool controls_pickups();

// Modulation terms, written on the panel thread; read for display and tests. The panel thread is also the
// one writer of the pickup state below (positions, stored positions, timers).
extern std::atomic<float> exp_pos_mod;
extern std::atomic<float> exp_wet_mod;
extern std::atomic<float> exp_xfade_mod;
extern std::atomic<float> exp_pitch_mod;
extern std::atomic<float> aux_input_mod;

// Panel thread: one reading of pot id (0..19), raw as sent by the panel. The high-pass pot and the EQ
// editor's pots post their values to the main thread, which owns the equalisers' knobs and the editor.
void pot_changed(int id, int raw);
// Panel thread, once per tick: the pickup and display timers run down, and after a slot swap or a patch load
// (counted in slot_swaps and patch_loads) the pots are caught at the active slot's values.
void controls_tick();

int remap_control(int id);
// The corrected position 0..4095 of a raw reading for a control id: the panel's converter reads a little
// short of both ends, and the panel pots a little more.
int correct_reading(int control, int raw);
// -1..+1 with a dead band around the centre, so a centred pot sits exactly at the middle.
double centre_law(int e);

// The pots' stored positions become the slot's values (and the global ones). The effective values are
// left alone: a loader sets them with the stored ones, and a slot swap keeps the pedal's modulation.
void set_pickup_targets(SlotParams& slot);
// Clears every modulation term and restores the derived values to the stored ones.
void reset_modulation();

struct PotActivity {
    float display_level;  // 0..1, how recently the shown control moved
    float pickup_level;   // 0..1, how recently a control was caught
    bool marker;          // a pot moved but is not caught: show where it must go
    int marker_position;  // 0..100, -1 without marker
};
PotActivity pot_activity();

int pot_position(int control);
int stored_position(int control);

// Back to the state at start-up (positions, timers, modulation, smoothing); tests and a restart only.
void controls_reset();
