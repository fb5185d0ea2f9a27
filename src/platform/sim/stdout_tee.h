// The unit's standard output, passed on unchanged and also kept line by line for the web front panel: the
// process's stdout becomes a pipe that a thread of its own copies to where stdout went before.
#pragma once

#include "platform/sim/text_ring.h"

// 0, or -1 (stdout left as it was). Call before the unit starts.
int stdout_tee_start(TextRing* lines);
// Restores stdout and passes on what is left. Call after the unit's threads have stopped; it also runs at
// exit.
void stdout_tee_stop();
