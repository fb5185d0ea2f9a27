// The MIDI code stored in a preset file, read for every listed preset when the preset list is built.
#pragma once

constexpr int PRESET_MIDI_MAX = 384;  // 0 none, 1..128 programs, 129..256 controllers, 257..384 notes

// The integer "midi" of section "preset" in the preset file at path; 0 when the key is absent, or the file
// can't be read or holds a code outside 0..384 (then with a WARN).
int get_preset_midi(const char* path);
