// The unit's system settings: the fields the screens and the main loop use so far, at their start-up
// values. The settings file will overwrite them once it is read at start-up.
#pragma once

#include <atomic>

constexpr int SAVER_START = 1;     // "30s"
constexpr int CONTRAST_START = 0;  // the darkest waveform grey

// One word each: written by the menus and start-up, read by any thread with relaxed loads.
struct SystemSettings {
    std::atomic<int> auto_exit{1};              // the preset browser returns to the main screen when idle
    std::atomic<int> saver{SAVER_START};        // screensaver timeout index, 0..3
    std::atomic<int> contrast{CONTRAST_START};  // waveform grey, 0..3
};

extern SystemSettings system_settings;

// Puts every field back to its start-up value.
void settings_reset();
