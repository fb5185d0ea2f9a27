// The 60 Hz main loop: one service key per frame, the quit test, and the frame pacing.
#include "runtime/main_loop.h"

#include <time.h>
#include <unistd.h>

#include "audio/arecord.h"
#include "log/log.h"
#include "runtime/signals.h"
#include "runtime/terminal.h"
#include "runtime/threads.h"

namespace {

constexpr double FRAME_SECONDS = 0.016666;
constexpr int FRAME_US = 16666;
constexpr int KEY_QUIT = 'q';

double seconds_between(const timespec& a, const timespec& b) {
    return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

}  // namespace

void run_service_key(int key) {
    switch (key) {
        case 0:
            break;
        case 'f':
            audio_control.resync.store(1, std::memory_order_relaxed);
            break;
        case 't': {
            uint8_t on = passthrough_test.load(std::memory_order_relaxed) ? 0 : 1;
            passthrough_test.store(on, std::memory_order_relaxed);
            debug_log(LOG_INFO, "TOGGLE SINUS TEST [%d]", on);
            break;
        }
        default:
            debug_log(LOG_INFO, "keycode [%d] not implemented", key);
            break;
    }
}

void main_loop() {
    const bool terminal = isatty(STDIN_FILENO);
    for (;;) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        if (quit_requested.load(std::memory_order_relaxed)) {
            debug_log(LOG_WARN, "main loop now quitting..");
            return;
        }
        if (terminal && stdin_key_ready()) {
            int key = stdin_read_key();
            if (key == KEY_QUIT) return;
            run_service_key(key);
        }
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        double elapsed = seconds_between(start, end);
        // A late frame is not slept; the next starts at once, with no catching up.
        if (elapsed < FRAME_SECONDS) usleep(static_cast<useconds_t>(FRAME_US - elapsed * 1000000.0));
    }
}
