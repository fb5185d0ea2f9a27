// Screen changes: the one way the current screen moves (the ids are in model/screens.h).
#pragma once

#include "model/screens.h"

// Switches the backlight on, logs, sets the screen and restarts the idle count, even when id is current.
// Main thread.
void screen_change(int id);
