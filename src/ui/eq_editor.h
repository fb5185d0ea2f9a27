// The EQ editor: one slot's five bands over the live spectrum of the output, the summed response and the
// selected band's own. The encoder picks the band (or EXIT), a push cycles the band's filter type, shift +
// push offers "RESET EQ?", and three pots set frequency, gain and Q once each has met the value's stored
// position. Main thread: it owns the equalisers' knobs, and the encoder's and pots' events arrive as actions.
#pragma once

#include "dsp/eq.h"

constexpr int EQ_EXIT = EQ_BANDS;  // the selector's last item

// Where a pot stands against the stored knob position of the value it sets.
enum PickupState : int {
    PICKUP_UNDECIDED = 0,
    PICKUP_BELOW = 1,  // the pot must come up to the knob
    PICKUP_ABOVE = 2,  // the pot must come down to the knob
    PICKUP_CAUGHT = 3,
};

enum EqResetConfirm : int { EQ_CONFIRM_NONE = 0, EQ_CONFIRM_NO = 1, EQ_CONFIRM_YES = 2 };

struct EqEditorState {
    int selected = 0;  // 0 the high-pass, 1..4 the bands, EQ_EXIT
    int confirm = EQ_CONFIRM_NONE;
    bool eq_rearm = true;  // the next draw re-arms the pickups
    int pickups[3] = {PICKUP_UNDECIDED, PICKUP_UNDECIDED, PICKUP_UNDECIDED};  // by EqValueControl
};

// The main loop's draw for SCREEN_EQ_A (slot 0) and SCREEN_EQ_B (slot 1): true when the frame changed.
// Shows the screen's slot only once it is the active one, asking the audio thread for the swap first
// unless a recording or an audition is running (a swap then would split the take).
bool eq_draw(bool force, int slot);
// The encoder on an EQ screen.
void eq_turn(int steps);
void eq_release(bool shift_held);
// One of the three value pots (EqValueControl) at position 0..1, while an EQ screen is current.
void eq_control(int which, double position);
// The slot's bands back to their defaults.
void eq_reset(int slot);
// The menu's "EQUALIZER A/B": opens the slot's editor; refused (false, the panel's busy flash) when the
// slot is not the active one while a recording or an audition runs.
bool eq_open(int slot);

// The selected band's values as the editor prints them: frequency in at most five characters, gain and Q
// in at most four.
void eq_value_texts(const EqBand& band, char (&freq)[6], char (&gain)[5], char (&q)[5]);

// For tests: the editor's state and its copy of a slot's bands.
const EqEditorState& eq_editor_state();
const EqBank& eq_editor_bank(int slot);
// Back to the start-up state (tests).
void eq_editor_reset();
