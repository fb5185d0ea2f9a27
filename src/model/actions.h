// Work other threads hand to the main thread: whatever a pot, a button, the encoder or MIDI starts that
// loads or writes files, searches or rebuilds the lists, or changes state the main thread owns (the
// equalisers' knobs, the screens). One bounded lock-free queue keeps the order of the posts; the main loop
// runs them at the start of each frame, so a real-time thread only ever posts.
#pragma once

#include <stdint.h>

enum ActionKind : int {
    ACTION_NONE = 0,
    ACTION_SET_HPF = 1,          // slot: the high-pass pot moved band 0's frequency knob to value (0..1)
    ACTION_EQ_CONTROL = 2,       // index: EqValueControl; value: position 0..1 of one of the EQ editor's pots
    ACTION_ENCODER_TURN = 3,     // arg: signed steps
    ACTION_ENCODER_PUSH = 4,     // arg: 1 while the shift button is held
    ACTION_ENCODER_RELEASE = 5,  // arg: 1 while the shift button is held
    ACTION_STORE_PRESS = 6,      // shift + footswitch B went down: the store hold starts
    ACTION_STORE_RELEASE = 7,    // footswitch B came up after a store press
    ACTION_MIDI_PRESET = 8,      // index: channel 0..15; arg: code base; slot: the data byte
    ACTION_MIDI_FS_STATE = 9,    // index: channel 0..15; arg: second data byte
    ACTION_SERVICE_KEY = 10,     // arg: a service key, as if typed on the terminal
};

struct Action {
    ActionKind kind = ACTION_NONE;
    int slot = 0;        // SLOT_A or SLOT_B, where the action concerns a slot
    int index = 0;       // which band, control, preset ... by kind
    int arg = 0;         // an integer argument by kind
    double value = 0.0;  // a continuous argument by kind
};

// Any thread. False when the queue is full: the action is dropped and counted.
bool action_post(const Action& action);
// Main thread: runs every waiting action through run, in the order of posting, and counts each one done.
// Returns how many ran. Reports actions dropped since the last call in one WARN.
int actions_run(void (*run)(const Action& action));
// Posted and finished so far: equal when nothing is waiting or running (the simulator waits for it).
uint64_t actions_posted();
uint64_t actions_finished();
