// The simulator's demo: impulse responses generated here (never third-party audio) and the state the
// unit would be in after a preset on them had been loaded and footswitch A pressed.
#pragma once

// Writes the demo IRs into unit_dir (e.g. "/media/internal") when it holds no sound file yet.
// Returns the number of files written (0 when the folder already had sound files), or -1 with a WARN.
int demo_irs_generate(const char* unit_dir);

// After the IR list is built: slot A on the demo hall, slot B on the demo plate, the patch at a preset's
// defaults, slot A switched on and slot B bypassed. Logs that it stands in for a preset and a footswitch.
void demo_initial_state();
