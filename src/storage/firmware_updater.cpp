// The updater screen's states: show the offer, count down while waiting for select, then install the
// checked copy of the file or say why not.
#include "storage/firmware_updater.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "display/gfx.h"
#include "display/text.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/watchdog.h"
#include "storage/firmware.h"

namespace {

constexpr int BAR_TOP = 120;  // the time bar fills the bottom 8 rows
constexpr int BAR_BOTTOM = 127;
constexpr double BAR_COLUMNS_PER_FRAME = 0.128;  // 1000 frames shrink the bar over its 128 columns

UpdaterState state = UPDATER_SHOW;
int countdown = 0;
// Set by the encoder push, taken by the next step.
std::atomic<bool> select_pressed{false};
const char* outcome = nullptr;
bool installed = false;

void show(const char* version, const char* path) {
    // Once per offer: the screen then waits up to 1000 frames, and a line per frame would flood the log.
    debug_log(LOG_WARN, "%s", path);
    debug_log(LOG_WARN, "%s", version);
    gfx_clear();
    char line[FIRMWARE_VERSION_BYTES + 8];
    snprintf(line, sizeof line, "NOW %s", RUNNING_FIRMWARE_VERSION);
    gfx_text(line, 0, 0);
    snprintf(line, sizeof line, "NEW %s", version);
    gfx_text(line, 0, 8);
    gfx_text("  PRESS SELECT  ", 0, 24);
    gfx_text("   TO  UPDATE   ", 0, 32);
    for (int y = BAR_TOP; y <= BAR_BOTTOM; ++y)
        gfx_line(0, y, gfx_width() - 1, y, COLOUR_WHITE);
    state = UPDATER_WAIT;
    countdown = UPDATER_COUNTDOWN_FRAMES;
    select_pressed.store(false, std::memory_order_relaxed);
    debug_log(LOG_INFO, "updater wait...");
}

int finish(int result, const char* line0, const char* line1, const char* said) {
    gfx_clear();
    gfx_text(line0, 0, 0);
    if (line1 != nullptr) gfx_text(line1, 0, 8);
    outcome = said;
    state = UPDATER_FINISHED;
    return result;
}

// A name whose last "." directly follows its last "_" stays on the stick after its install.
bool keeps_file(const char* path) {
    const char* dot = strrchr(path, '.');
    const char* underscore = strrchr(path, '_');
    return dot != nullptr && underscore != nullptr && underscore + 1 == dot;
}

void remove_from_stick(const char* path) {
    debug_log(LOG_INFO, "Removing zipfile..");
    const std::string signature = std::string(path) + FIRMWARE_SIGNATURE_SUFFIX;
    for (const char* file : {path, signature.c_str()}) {
        const int removed = fs_unlink(file);
        debug_log(LOG_INFO, "unlink [%s] returned [%d]", file, removed == 0 ? 0 : errno);
    }
}

int install(const char* path) {
    debug_log(LOG_INFO, "updater select pressed");
    // Copying, checking and installing keep the main loop away from the watchdog for a while.
    watchdog_extend(UPDATER_WATCHDOG_SECONDS);
    char copy[PATH_BYTES];
    char reason[PATH_BYTES + 64];
    const int checked = firmware_stage(path, copy, reason, sizeof reason);
    if (checked != FIRMWARE_OK) {
        debug_log(LOG_WARN, "FW FILE [%s] REFUSED: %s", path, reason);
        const char* text = firmware_check_text(checked);
        return finish(-1, "UPDATE REFUSED!!", text, text);
    }
    debug_log(LOG_INFO, "FW FILE [%s] signature good, installing the copy [%s]", path, copy);
    // The installer runs on this machine's own path of the copy (the same path on the board).
    char argument[PATH_MAX];
    int status = -1;
    if (host_path(copy, argument, sizeof argument)) {
        const char* const args[] = {argument, nullptr};
        status = run_argv(FIRMWARE_INSTALLER, args);
    }
    firmware_unstage(copy);
    if (status != 0) {
        debug_log(LOG_WARN, "UPDATE FAILED? ret [%d]", status);
        return finish(-1, "UPDATE FAILED?!!", nullptr, "UPDATE FAILED");
    }
    if (!keeps_file(path)) remove_from_stick(path);
    sync();
    debug_log(LOG_INFO, "sync done");
    debug_log(LOG_INFO, "FW UPDATE SUCCEEDED, PLEASE RESET..");
    installed = true;
    return finish(1, "PLEASE RESET....", nullptr, nullptr);
}

}  // namespace

void firmware_updater_reset() {
    state = UPDATER_SHOW;
    select_pressed.store(false, std::memory_order_relaxed);
    outcome = nullptr;
    gfx_palette_reset();
}

void firmware_updater_select() {
    select_pressed.store(true, std::memory_order_relaxed);
}

int firmware_updater_step(const char* version, const char* path) {
    switch (state) {
        case UPDATER_SHOW:
            show(version, path);
            return 0;
        case UPDATER_WAIT:
            if (countdown <= 0) {
                state = UPDATER_FINISHED;
                return -1;
            }
            countdown -= 1;
            if (!select_pressed.load(std::memory_order_relaxed)) {
                const int x = static_cast<int>(countdown * BAR_COLUMNS_PER_FRAME);
                gfx_line(x, BAR_TOP, x, BAR_BOTTOM, 0);
                return 0;
            }
            return install(path);
        default:
            return 0;
    }
}

int firmware_updater_state() {
    return state;
}

const char* firmware_updater_outcome() {
    return outcome;
}

bool firmware_installed() {
    return installed;
}
