// The unit's own INI files besides presets: the system settings, the record of the last preset, the state
// snapshot and the active IR's patch file; and keeping both slots on their files when "USB IR FIRST"
// changes the IR list's order. Main thread.
#pragma once

inline constexpr char SETTINGS_FILE[] = "/media/internal/settings.glbl";
inline constexpr char LAST_PRESET_FILE[] = "/media/internal/preset.glbl";

// Reads the settings file into system_settings. Each key present and in its range sets its field; a key
// outside its range keeps the start value with a WARN. 1 read, 0 not (missing file or section).
int load_new_system_settings();
// Writes the settings file (durably). 0, or -1 when it could not be written.
int store_system_settings();

// Records path as the last preset unless it is the one recorded last: 0 written, 1 the same, -1 failed.
int store_last_loaded_preset(const char* path);
// Loads the recorded last preset: load_new_preset's result, or 0 without a record. *missing_samples as
// load_new_preset's.
int load_last_loaded_preset(int* missing_samples = nullptr);
// After a delete: the record goes, and the next store of any path writes it again.
void forget_last_loaded_preset();

// The state snapshot "preset.ini" on the stick chosen for writing (or internal storage), and the active
// slot's IR patch file beside the IR.
void store_state_snapshot();

// The IR list in its new order, with both slots still on the files they played.
void func_reverse_int_ext_order();
