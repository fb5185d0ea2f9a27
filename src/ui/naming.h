// The naming editor: a name of up to twelve letters typed with the encoder, for a new preset, a preset's new
// name, a recording, or a new preset that takes the held recording as its sample. A push steps the cursor,
// shift + push steps it back, stepping past the last letter cancels, and the store hold saves through
// rename_save. Main thread: the encoder's events arrive here as actions.
#pragma once

#include "storage/presets.h"

constexpr int NAMING_CANCEL = NAMING_LETTERS;  // the cursor on "CANCEL"

struct NamingState {
    int chars[NAMING_LETTERS] = {NAMING_SPACE, NAMING_SPACE, NAMING_SPACE, NAMING_SPACE, NAMING_SPACE,
                                 NAMING_SPACE, NAMING_SPACE, NAMING_SPACE, NAMING_SPACE, NAMING_SPACE,
                                 NAMING_SPACE, NAMING_SPACE};  // into the alphabet
    int cursor = 0;                                            // 0..11 a letter, NAMING_CANCEL
    bool changed = true;                                       // redraw at the next frame
    bool reinit = true;                                        // the next draw offers a fresh name
    bool swallow_release = false;                              // the next push release does nothing
    int confirm = CONFIRM_NONE;                                // NamingConfirm
    char name_buffer[256] = "";                                // the name offered on entry
};

// What the editor names; whoever opens it sets it.
extern int naming_mode;

// Sets the mode and shows the editor. swallow: the push that opened it is still down, and its release must
// not step the cursor.
void naming_open(int mode, bool swallow);

// The main loop's draw for SCREEN_NAMING: true when the frame changed.
bool naming_draw(bool force);
// A turn of signed steps: the letter under the cursor, or the answer to "OVERWRITE?".
void naming_turn(int steps);
// A push released: true when it cancelled the editor (the caller says "SAVE CANCELLED").
bool naming_release(bool shift_held);
// Cancels: back to where the editor was opened from, with a fresh name next time.
void naming_leave();
// The store hold on the editor: rename_save with the typed name, its result shown as a status text.
void naming_hold_save();

// For tests and the screens.
const NamingState& naming_state();
// Back to the start-up state (tests).
void naming_reset();
