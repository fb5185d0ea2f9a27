// A save writes exactly the frames the last recording took, from the slot it was recorded into, once that
// slot's compute thread has copied them out of the source; nothing rebuilds the copy while it is written.
#include "storage/recordings.h"

#include <stdio.h>
#include <unistd.h>

#include "convolution/conv_system.h"
#include "convolution/sample_file.h"
#include "log/log.h"
#include "model/mcu_commands.h"
#include "model/patch.h"
#include "model/recording.h"
#include "storage/file_lists.h"
#include "storage/volumes.h"

namespace {

int fail(const char* why) {
    debug_log(LOG_WARN, "SAVE FAILED!");
    debug_log(LOG_WARN, "the recording was not saved: %s", why);
    mcu_send_flash(1);
    return -1;
}

int save_take(const char* path) {
    const uint32_t number = last_take.stops.load(std::memory_order_acquire);
    if (number == 0) return fail("nothing was recorded");
    const int slot = last_take.slot.load(std::memory_order_relaxed);
    const int frames = last_take.frames.load(std::memory_order_relaxed);
    ConvSystem* s = conv_system_of(slot);
    // The slot's compute thread copies a take within a poll or two, unless a build of its own runs first.
    for (int waited = 0; s->take_copied.load(std::memory_order_acquire) != number; waited += 5) {
        if (waited >= TAKE_COPY_WAIT_MS) return fail("the take was not copied in time");
        usleep(5000);
    }
    if (!conv_system_hold_take(s, TAKE_COPY_WAIT_MS)) return fail("the slot was busy building");
    // A newer take on this slot may have been copied over the buffer meanwhile: that one is pending now.
    if (s->take_copied.load(std::memory_order_acquire) != number) {
        conv_system_release_take(s);
        return fail("a newer take replaced this one");
    }
    const int written = out_libsndfile_write(path, s->take_buffer, frames);
    conv_system_release_take(s);
    if (written != 0) return fail("the file could not be written");
    snprintf(saved_recording_path, sizeof saved_recording_path, "%s", path);
    saved_recording_slot.store(slot, std::memory_order_relaxed);
    select_saved_recording.store(1, std::memory_order_release);
    media_rescan_request.store(1, std::memory_order_relaxed);
    // Only the take just saved is no longer pending; a newer one on the other slot still is.
    if (last_take.stops.load(std::memory_order_acquire) == number)
        recording_pending.store(0, std::memory_order_relaxed);
    debug_log(LOG_INFO, "recording saved: [%s], %d frames", path, frames);
    return 0;
}

// Recordings go to a stick only; none mounted is reported like a failed save.
bool stick_chosen() {
    if (choose_usb_for_writing() == 1) return true;
    debug_log(LOG_WARN, "NO STORAGE AVAILABLE!");
    mcu_send_flash(1);
    return false;
}

}  // namespace

int save_recording() {
    if (!stick_chosen()) return 1;
    char path[PATH_BYTES];
    next_recording_path(path);
    debug_log(LOG_INFO, ">>>>>>>>>>REC FILE WILL BE: [%s]", path);
    return save_take(path);
}

int save_recording_as(const char* path) {
    debug_log(LOG_INFO, "REC FILE WILL BE: [%s]", path);
    if (!stick_chosen()) return 1;
    return save_take(path);
}
