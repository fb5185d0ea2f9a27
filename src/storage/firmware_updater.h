// The updater screen: the offer of a firmware file found on a stick, the wait for the player's select, and
// the install. The main loop resets it when it switches to SCREEN_FW_UPDATE and steps it once per frame;
// the encoder push selects. Main thread only.
#pragma once

constexpr int UPDATER_COUNTDOWN_FRAMES = 1000;      // about 16.7 s at 60 frames per second
constexpr unsigned UPDATER_WATCHDOG_SECONDS = 600;  // what an install may take with the main loop stopped

enum UpdaterState : int { UPDATER_SHOW = 0, UPDATER_WAIT = 1, UPDATER_FINISHED = 2 };

// State UPDATER_SHOW, the select flag cleared, the drawing colour back to its default.
void firmware_updater_reset();
// The player's select; it counts only while the offer waits.
void firmware_updater_select();
// One frame of the updater screen for the offered file at path with its version text: 0 stay, 1 installed
// (the application ends), -1 leave the screen (the offer lapsed, the file was refused or the install
// failed).
int firmware_updater_step(const char* version, const char* path);

int firmware_updater_state();
// After a -1 that was not a lapse: what the player should read once the screen has gone (a refusal or a
// failed install); nullptr otherwise. Constant text.
const char* firmware_updater_outcome();
// A firmware was installed by this process: the panel keeps "PLEASE RESET...." until the unit restarts.
bool firmware_installed();
