// The unit's system settings, at their start-up values until the settings file is read at start-up.
#pragma once

#include <atomic>

constexpr int SAVER_START = 1;     // "30s"
constexpr int CONTRAST_START = 0;  // the darkest waveform grey

// The ranges a setting may hold; a stored value outside them is a corrupt file, not a setting.
constexpr int SAVER_MAX = 3;
constexpr int CONTRAST_MAX = 3;
constexpr int REC_MODE_MAX = 1;    // 0 "SHIFT", 1 "DBL TAP"
constexpr int MIDI_CHAN_MAX = 16;  // 0 every channel, else the one channel received

// One word each: written by the main thread (start-up, the menus), read by any thread with relaxed loads.
struct SystemSettings {
    std::atomic<int> direct_shift{1};           // shift is on only while its button is held
    std::atomic<int> auto_exit{1};              // the preset browser returns to the main screen when idle
    std::atomic<int> pickups{0};                // a moved pot acts only once it meets its stored position
    std::atomic<int> saver{SAVER_START};        // screensaver timeout index, 0..3
    std::atomic<int> contrast{CONTRAST_START};  // waveform grey, 0..3
    std::atomic<int> rec_mode{0};               // how footswitch A records, 0..1
    std::atomic<int> midi_chan{0};              // MIDI receive channel, 0..16
    std::atomic<int> reverse_int_ext_order{0};  // "USB IR FIRST": the sticks' IRs before internal storage's
};

extern SystemSettings system_settings;

// Puts every field back to its start-up value.
void settings_reset();
