// The panel's buttons on the panel thread: footswitches A and B, the audition button, shift and the encoder
// push. The footswitches, shift and the reset hold act here at once; what concerns the screens (the encoder,
// the store hold) is posted to the main thread, which owns them.
#pragma once

#include <stdint.h>

#include <atomic>

constexpr int BTN_A = 0;
constexpr int BTN_B = 1;
constexpr int BTN_AUDITION = 2;
constexpr int BTN_SHIFT = 3;
constexpr int BTN_ENCODER = 4;
constexpr int BUTTON_COUNT = 5;

constexpr int DOUBLE_TAP_TICKS = 100;  // the second tap of footswitch A that starts a recording (REC MODE 1)
constexpr int RESET_TICKS = 600;       // A, B and the audition button held this long quit the application

// 1 while a button is down; written by the panel thread, read by the screens.
extern std::atomic<uint8_t> button_held[BUTTON_COUNT];

// Panel thread: one button went down or up.
void button_changed(int id, bool pressed);
// Panel thread: the encoder turned by steps (signed); posted to the main thread.
void encoder_turned(int id, int steps);
// Panel thread, once per poll: the reset and double-tap timers, and the requests other threads posted.
void panel_tick();

// Back to the start-up state (tests).
void buttons_reset();
