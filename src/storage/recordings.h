// Saving the last take as a 48 kHz stereo float WAV on a USB stick; the next list refresh then makes the
// file the sample of the slot the take was recorded into.
#pragma once

constexpr int TAKE_COPY_WAIT_MS = 2000;  // a save waits this long at most for the take to be copied

// Into the chosen stick's next "recNNNNNN.wav". 0 saved; non-zero not saved (no stick, no take, the take
// not copied in time, a failed write), with the take left pending.
int save_recording();
// The same into path.
int save_recording_as(const char* path);
