// The main thread's share of the panel and of MIDI: the encoder on the current screen, the store hold,
// presets loaded from the browser and by MIDI, the footswitch states MIDI sets, and the deferred record of
// the last preset. They arrive as actions (model/actions.h) and run at the main loop's frame.
#pragma once

#include "model/actions.h"

// Panel ticks are a little over 5 ms; these holds and delays are counted in 60 Hz frames here.
constexpr int STORE_HOLD_FRAMES = 62;      // 200 ticks: shift + B held this long opens the naming editor
constexpr int BROWSER_HOLD_FRAMES = 62;    // 200 ticks: a browser push held this long switches the tab
constexpr int BROWSER_MARKER_FRAMES = 54;  // 175 ticks left of the hold: the tab markers show
constexpr int LAST_PRESET_FRAMES = 313;    // 1000 ticks after a load, the preset is recorded as the last

// One posted action of the panel or MIDI kinds (the others are the runtime's).
void run_ui_action(const Action& a);
// Once per main-loop frame: the store and browser holds and the last-preset record count down.
void actions_frame();

void encoder_pressed(bool shift_held);
void encoder_released(bool shift_held);
void encoder_turn(int steps);
// The browser's selected preset becomes the patch. 1 loaded.
int load_new_patch();
// Selects and loads the listed preset whose "midi" code is base + data, unless the MIDI channel setting
// excludes the channel; arms the footswitch states that a following value may set.
void load_preset_from_midi(int channel, int base, int data);
// After a program, controller or note that armed it: 124..127 set the two slots' bypass.
void load_fs_state_from_midi(int channel, int value);

// Back to the start-up state (tests).
void actions_reset();
