// The unit's storage volumes: internal storage and up to two USB sticks, and the choice of the stick to
// write to.
#pragma once

#include <stdint.h>

#include "platform/files.h"

inline constexpr char MEDIA_INTERNAL[] = "/media/internal";
inline constexpr char MEDIA_USB0[] = "/media/usb/.usb0";
inline constexpr char MEDIA_USB1[] = "/media/usb/.usb1";

// Root of the stick chosen by the last choose_usb_for_writing on this thread. Each writer chooses and then
// builds its paths on its own thread, so one thread's choice never changes under another's feet.
extern thread_local char usb_write_dir[PATH_BYTES];

// Capacity of the volume in bytes (not its free space), or -1 when nothing is mounted there.
int64_t usb_volume_size(const char* mount_point);

// The larger stick wins, a tie goes to ".usb0". Returns 1 with usb_write_dir set, or 0 (usb_write_dir
// unchanged) when no stick is mounted.
int choose_usb_for_writing();
