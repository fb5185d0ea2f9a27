// Raw single-key input on the controlling terminal, for the service keys.
#pragma once

// Saves standard input's attributes, registers the restore at exit, and turns off canonical input and echo.
// Failures (standard input is not a terminal) are ignored.
void stdin_raw_mode_begin();
// Restores the saved attributes, if any were saved. Async-signal-safe.
void stdin_raw_mode_end();

// True when a key is waiting on standard input (select with a zero time-out).
bool stdin_key_ready();
// One byte from standard input: its value, or the negative result of the read.
int stdin_read_key();
