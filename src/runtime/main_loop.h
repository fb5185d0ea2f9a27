// The main thread's loop of frames at up to 60 per second: service keys, media scans, the status line,
// the current screen's drawing, the display flush and the screensaver.
#pragma once

#include <limits.h>
#include <stdint.h>

#include <atomic>

#include "model/recording.h"  // media_rescan_request and the saved recording the list refresh selects
#include "model/screens.h"
#include "storage/firmware.h"
#include "storage/volumes.h"

constexpr int FIRST_SCAN_FRAME = 120;      // the first media scan, about 2 s after start
constexpr int POLL_FIRST_FRAMES = 99;      // from a media notice or request to the first list poll
constexpr int POLL_INTERVAL_FRAMES = 100;  // between polls while the IR count stays the same
constexpr int NOTICE_POLLS = 7;            // polls after a pipe notice; a request of our own polls once
constexpr int BROWSER_IDLE_FRAMES = 240;   // the idle browser returns to the main screen after this
constexpr int NO_KEY = INT_MIN;            // no key this frame (a failed read is a key of its own)

// The loop's own state; a fresh record is the state at start-up.
struct MainLoopState {
    int frame = 0;
    bool poll_active = false;
    int poll_countdown = 0;  // frames until the next list poll; 0 when none is pending
    int polls_left = -1;
    bool redraw_after_poll = false;
    int previous_ir_count = -1;
    int previous_screen = SCREEN_RESERVED_4;  // no screen uses it, so the first frame draws in full
    bool message_shown = false;               // the box was drawn last frame: this frame must paint over it
    int polls_done = 0;                       // list polls run so far
    int polls_at_trigger = 0;                 // polls_done when the last scan was triggered
    bool flushed = false;                     // the last frame was sent to the panel
    uint32_t input_activity = 0;              // the counts last taken up
    uint32_t load_failures[2] = {0, 0};
    char firmware_path[PATH_BYTES] = "";  // the file the updater screen offers, and its version
    char firmware_version[FIRMWARE_VERSION_BYTES] = "";
};

// Loads the recorded last preset, telling the player when a slot's file is missing.
void load_last_preset();

// Runs until quit_requested is set or the 'q' key is read.
void main_loop();
// One frame without the pacing; key is what was read this frame or NO_KEY. False when the loop
// must end (the quit request or 'q').
bool main_loop_frame(MainLoopState* loop, int key);
