// Volume sizes and the stick to write new presets, recordings and state to.
#include "storage/volumes.h"

#include <stdio.h>

#include "log/log.h"
#include "platform/volumes.h"

// thread_local: each thread has its own copy, filled only by its own choose_usb_for_writing
// returning 1.
thread_local char usb_write_dir[PATH_BYTES];

// -1 when nothing is mounted there, else the volume's capacity.
int64_t usb_volume_size(const char* mount_point) {
    if (!volume_mounted(mount_point)) return -1;
    return volume_capacity(mount_point);
}

int choose_usb_for_writing() {
    const int64_t s0 = usb_volume_size(MEDIA_USB0);
    if (s0 < 0) {
        debug_log(LOG_INFO, ".usb0 not available");
    } else {
        debug_log(LOG_INFO, ".usb0 size [%lld]", static_cast<long long>(s0));
    }
    const int64_t s1 = usb_volume_size(MEDIA_USB1);
    if (s1 < 0) {
        debug_log(LOG_INFO, ".usb1 not available");
    } else {
        debug_log(LOG_INFO, ".usb1 size [%lld]", static_cast<long long>(s1));
    }
    const char* chosen = nullptr;
    // The larger stick wins, a tie goes to usb0; e.g. s0 = -1, s1 = 8e9 picks usb1, while both -1
    // returns 0 and leaves usb_write_dir unchanged.
    if (s1 > s0) {
        chosen = MEDIA_USB1;
    } else if (s0 <= 0) {
        return 0;
    } else {
        chosen = MEDIA_USB0;
    }
    snprintf(usb_write_dir, sizeof usb_write_dir, "%s", chosen);
    return 1;
}
