// Which screen the unit shows, and how long it has been left alone.
#pragma once

#include <atomic>

enum ScreenId : int {
    SCREEN_MAIN = 0,
    SCREEN_PRESET_BROWSER = 1,
    SCREEN_FW_UPDATE = 2,
    SCREEN_MENU = 3,
    SCREEN_RESERVED_4 = 4,  // never set; the main loop's first frame compares against it to draw in full
    SCREEN_GLOBAL_SETTINGS = 5,
    SCREEN_PRESET_SETTINGS = 6,
    SCREEN_EQ_A = 7,
    SCREEN_EQ_B = 8,
    SCREEN_NAMING = 9,
    SCREEN_MIDI_MONITOR = 10,
};

// Set by the menus and the buttons (panel thread), read by the main loop each frame.
extern std::atomic<int> screen_id;
// Main-loop frames since the last screen_change or browser activity.
extern std::atomic<int> idle_frames;

// Switches the backlight on, logs, sets the screen and restarts the idle count, even when id is current.
void screen_change(int id);
