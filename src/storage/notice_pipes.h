// The two named pipes through which the hot-plug agent announces media changes and USB device changes.
#pragma once

inline constexpr char MEDIACHANGE_PIPE[] = "/tmp/mediachange";
inline constexpr char HIDCHANGE_PIPE[] = "/tmp/hidchange";
constexpr int NOTICE_BYTES = 5;  // a 4-byte command and one ignored byte (usually a line feed)

// (Re)create the FIFO and open it read-only and non-blocking; FATAL when that fails. Main loop only.
void init_mediachange_pipe();
// 1 when a notice was read (after "KILL" the four stick mount points are unmounted), else 0.
int check_mediachange();

// The same pair for the USB device pipe, used by the main thread only. check_hidchange returns 1 when a
// notice was read; the caller then reopens the USB MIDI ports.
void init_hidchange_pipe();
int check_hidchange();
