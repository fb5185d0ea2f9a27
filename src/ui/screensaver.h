// The screensaver: after a quiet spell the backlight goes off, then the panel LEDs dim; any input wakes
// both. The panel commands it sends are the only way the unit darkens its face.
#pragma once

#include <stdint.h>

#include <atomic>

enum SaverState : int { SAVER_DARK = 0, SAVER_AWAKE = 1, SAVER_DIMMING = 2, SAVER_WAKING = 3 };

// Frames of quiet before the backlight goes off, by the "saver" setting: 0s, 30s, 2m, 5m at 60 Hz.
constexpr int SAVER_TIMEOUT_FRAMES[4] = {20, 1800, 7200, 18000};
// Frames between the backlight going off and the LEDs dimming (the quick setting dims almost at once).
constexpr int SAVER_DIM_FRAMES = 300;
constexpr int SAVER_DIM_FRAMES_QUICK = 2;
constexpr uint8_t SAVER_LED_LEVEL_DIM = 0x02;

// The shift LED as the buttons last lit it: waking restores it along with the LED level.
extern std::atomic<uint8_t> shift_led_state;

// Any user input, a message or a list refresh: wakes a dark or dimming panel, else restarts the timeout.
// Safe from any thread.
void saver_activity();
// Once per main-loop frame; true when the screen must be drawn in full (it just went dark or woke).
bool saver_tick();
bool saver_is_dark();
// The last tick's result, until the next tick.
bool saver_redraw();
int saver_state();
// The timeout of the current "saver" setting; a value outside 0..3 is reported and read as the start-up
// value, so a corrupt settings file cannot stop the unit.
int saver_timeout_frames();
// Back to the start-up state: waking, so the first tick lights the backlight and arms the timeout.
void saver_reset();
