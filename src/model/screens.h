// Which screen the unit shows and the user-interface state other threads read. The main thread writes all
// of it (the screens and the buttons' screen actions run there); the panel thread reads it to route pots.
#pragma once

#include <stdint.h>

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
constexpr int SCREEN_COUNT = 11;

// The current screen, read by the main loop each frame and by the controls.
extern std::atomic<int> screen_id;
// Main-loop frames since the last screen_change or browser activity.
extern std::atomic<int> idle_frames;
// The preset browser shows its preset tab rather than its sample tab. Main thread only: the browser
// draws it, the encoder's hold flips it, and the encoder's steps move the preset cursor instead of the
// slot's sample while it is set.
extern bool browser_presets;
// The EQ editor's selected row: 0 the high-pass, 1..4 the bands, 5 its exit row.
extern std::atomic<int> eq_selected_band;
// What the main loop publishes of itself, for the simulator's pacing: frames run, and whether a media scan
// (from a notice or a request to its first list poll, which reads what was announced) is under way.
extern std::atomic<uint32_t> main_frames;
extern std::atomic<uint8_t> media_scan_active;
