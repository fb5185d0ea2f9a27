// Screensaver states and the panel commands of each step.
#include "ui/screensaver.h"

#include <limits.h>

#include "display/gfx.h"
#include "log/log.h"
#include "model/mcu_commands.h"
#include "model/settings.h"

// The shift LED's level, sent again when the screensaver wakes, after the dark step has dimmed the
// LEDs.
std::atomic<uint8_t> shift_led_state{0};

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
// The starting value of warned_saver, meaning no bad setting has been reported yet.
constexpr int NOT_WARNED = INT_MIN;

std::atomic<int> state{SAVER_WAKING};
std::atomic<int> countdown{0};
bool redraw = false;                        // main thread only
std::atomic<int> warned_saver{NOT_WARNED};  // the bad value last reported, so input does not flood the log

}  // namespace

int saver_timeout_frames() {
    const int saver = system_settings.saver.load(RELAXED);
    // Settings 0 to 3 index the timeout table. Any other value falls back to SAVER_START, and the
    // warning is logged only when the bad value differs from the one reported last.
    if (saver >= 0 && saver <= 3) return SAVER_TIMEOUT_FRAMES[saver];
    if (warned_saver.exchange(saver, RELAXED) != saver)
        debug_log(LOG_WARN, "corrupt screensaver setting! [%d], using [%d]", saver, SAVER_START);
    return SAVER_TIMEOUT_FRAMES[SAVER_START];
}

// An input while dimming or dark moves the state to waking, and the next saver_tick finishes the
// wake-up. While awake or waking, an input restarts the countdown.
void saver_activity() {
    int s = state.load(RELAXED);
    if (s == SAVER_DARK || s == SAVER_DIMMING) {
        // Only the caller that moves the state sends the wake-up, so two inputs at once send it once.
        if (state.compare_exchange_strong(s, SAVER_WAKING, RELAXED)) {
            mcu_send_led_level(0xFF);
            mcu_send_led(LED_SHIFT, shift_led_state.load(RELAXED));
            return;
        }
    }
    // If the exchange above lost, s now holds the state another caller set, so a waking state
    // still gets its countdown restarted here.
    if (s == SAVER_AWAKE || s == SAVER_WAKING) countdown.store(saver_timeout_frames(), RELAXED);
}

// Runs once per frame. Awake counts down, then turns the backlight off and moves to dimming; the
// dim countdown is shorter when the setting is 0. Dimming counts down, then dims the LEDs and
// moves to dark. Waking turns the backlight on, resets the palette and moves to awake. The result
// is true when the screen must be redrawn.
bool saver_tick() {
    const int s = state.load(RELAXED);
    int left = countdown.load(RELAXED);
    redraw = false;
    switch (s) {
        case SAVER_DARK:
            break;
        case SAVER_AWAKE:
            if (left > 0) {
                countdown.store(left - 1, RELAXED);
            } else {
                mcu_send_backlight(0x00);
                redraw = true;
                const bool quick = system_settings.saver.load(RELAXED) == 0;
                countdown.store(quick ? SAVER_DIM_FRAMES_QUICK : SAVER_DIM_FRAMES, RELAXED);
                int expected = SAVER_AWAKE;
                // The exchange only moves an awake state on, so a wake-up set by saver_activity in
                // between is not overwritten.
                state.compare_exchange_strong(expected, SAVER_DIMMING, RELAXED);
            }
            break;
        case SAVER_DIMMING:
            if (left > 0) {
                countdown.store(left - 1, RELAXED);
            } else {
                redraw = true;
                mcu_send_led_level(SAVER_LED_LEVEL_DIM);
                int expected = SAVER_DIMMING;
                state.compare_exchange_strong(expected, SAVER_DARK, RELAXED);
            }
            break;
        default:  // SAVER_WAKING
            mcu_send_backlight(0xFF);
            gfx_palette_reset();
            redraw = true;
            countdown.store(saver_timeout_frames(), RELAXED);
            state.store(SAVER_AWAKE, RELAXED);
            break;
    }
    return redraw;
}

bool saver_is_dark() {
    return state.load(RELAXED) == SAVER_DARK;
}

// Gives the result of the last saver_tick, for callers that did not keep it.
bool saver_redraw() {
    return redraw;
}

int saver_state() {
    return state.load(RELAXED);
}

void saver_reset() {
    state.store(SAVER_WAKING, RELAXED);
    countdown.store(0, RELAXED);
    redraw = false;
    warned_saver.store(NOT_WARNED, RELAXED);
}
