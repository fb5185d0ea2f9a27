// The MIDI code stored in a preset file, read for every listed preset when the preset list is built.
#pragma once

// The integer "midi" of section "preset" in the preset file at path; 0 when the key is absent or the file
// can't be read (then with a WARN).
int get_preset_midi(const char* path);
