// The three-second message box that any screen can show over itself.
#pragma once

constexpr int MESSAGE_FRAMES = 180;

// text must outlive the box (a constant or long-lived string). Replaces a showing message and restarts
// its time; wakes the screensaver.
void show_message(const char* text);
// Main loop, after the screen's draw: draws the box while it has frames left. True when drawn.
bool message_tick();
bool message_is_visible();
// Ends a showing box at once: the next message_tick draws nothing.
void message_end();
