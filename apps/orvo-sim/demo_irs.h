// The simulator's demo: impulse responses generated here (never third-party audio), presets on them, and
// footswitch A pressed at start.
#pragma once

// Writes the demo IRs into unit_dir (e.g. "/media/internal") when it holds no sound file yet.
// Returns the number of files written (0 when the folder already had sound files), or -1 with a WARN.
int demo_irs_generate(const char* unit_dir);

// After the IR list is built, when unit_dir holds no preset yet: presets on the demo IRs, written as the
// unit writes them; and, where they are missing, the settings file and the last-preset record naming the
// first of them. Returns the number of presets written, or -1.
int demo_presets_generate(const char* unit_dir);

// Slot A switched on and slot B bypassed, as after a press of footswitch A.
void demo_footswitch_a();
