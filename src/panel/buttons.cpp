// Footswitches, shift, the audition button and the reset hold on the panel thread, which owns the bypass
// flags, the shift state and their LEDs; the encoder and the store hold go to the main thread as actions.
#include "panel/buttons.h"

#include "log/log.h"
#include "model/actions.h"
#include "model/mcu_commands.h"
#include "model/panel_requests.h"
#include "model/patch.h"
#include "model/recording.h"
#include "model/settings.h"
#include "model/status.h"
#include "panel/bypass.h"
#include "panel/controls.h"
#include "panel/shift_state.h"

std::atomic<uint8_t> button_held[BUTTON_COUNT];

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

int double_tap_timer = 0;    // ticks; footswitch A's second tap within it records (REC MODE 1)
int reset_countdown = 0;     // ticks while A, B and the audition button are held together
bool store_pressed = false;  // footswitch B went down with shift: its release ends the store hold

bool held(int id) {
    return button_held[id].load(RELAXED) != 0;
}

bool busy() {
    return recording.load(RELAXED) != 0 || audition.load(RELAXED) != 0;
}

void post(ActionKind kind, int arg = 0) {
    Action a;
    a.kind = kind;
    a.arg = arg;
    action_post(a);
}

// The audio thread starts or stops the recording at its next period.
void record_button() {
    debug_log(LOG_INFO, "REC_BTN");
    status_push("RECORDING");
    toggle_recording();
}

// A footswitch that switches its slot on while the other slot is the active one makes it active, unless
// the active slot must not change now.
void follow_footswitch(int slot) {
    if (other_slot.load(RELAXED) != slot || bypass_flag(slot).load(RELAXED) != 0 || busy()) return;
    slot_swap_request.store(1, std::memory_order_release);
    status_printf("CONVOLVER %c", slot == SLOT_A ? 'A' : 'B');
}

void press_a() {
    const bool shift = panel_shift.load(RELAXED) != 0;
    const int rec_mode = system_settings.rec_mode.load(RELAXED);
    if ((rec_mode == 0 && shift) || recording.load(RELAXED) != 0) {
        record_button();
        return;
    }
    if (rec_mode == 1) {
        if (double_tap_timer > 0) {
            double_tap_timer = 0;
            record_button();
            toggle_bypass(SLOT_A);  // the first tap's toggle is undone
            return;
        }
        double_tap_timer = DOUBLE_TAP_TICKS;
    }
    toggle_bypass(SLOT_A);
    debug_log(LOG_INFO, "BYPASS_A %i", bypass_a.load(RELAXED));
    follow_footswitch(SLOT_A);
}

void press_b() {
    if (panel_shift.load(RELAXED) != 0) {
        store_pressed = true;
        post(ACTION_STORE_PRESS);
        return;
    }
    toggle_bypass(SLOT_B);
    debug_log(LOG_INFO, "BYPASS_B %i", bypass_b.load(RELAXED));
    follow_footswitch(SLOT_B);
}

void press_shift() {
    if (recording.load(RELAXED) != 0) return;
    const uint8_t on = system_settings.direct_shift.load(RELAXED) != 0 ? 1 : panel_shift.load(RELAXED) ^ 1;
    panel_shift.store(on, RELAXED);
    mcu_send_led(LED_SHIFT, on);
}

void pressed(int id) {
    switch (id) {
        case BTN_A:
            press_a();
            break;
        case BTN_B:
            press_b();
            break;
        case BTN_AUDITION:
            // Shift plays the rendered response, else the source sample; the audio thread lights LED 3.
            if (recording.load(RELAXED) == 0)
                toggle_audition(panel_shift.load(RELAXED) != 0 ? AUDITION_RESPONSE : AUDITION_SOURCE);
            break;
        case BTN_SHIFT:
            press_shift();
            break;
        default:  // BTN_ENCODER
            post(ACTION_ENCODER_PUSH, held(BTN_SHIFT) ? 1 : 0);
            break;
    }
    if (held(BTN_A) && held(BTN_B) && held(BTN_AUDITION)) {
        debug_log(LOG_WARN, "RESET COUNTDOWN INITIATED!");
        reset_countdown = RESET_TICKS;
    }
}

void released(int id) {
    switch (id) {
        case BTN_B:
            if (store_pressed) {
                store_pressed = false;
                post(ACTION_STORE_RELEASE);
            }
            break;
        case BTN_SHIFT:
            if (system_settings.direct_shift.load(RELAXED) != 0) {
                panel_shift.store(0, RELAXED);
                mcu_send_led(LED_SHIFT, 0);
            }
            break;
        case BTN_ENCODER:
            post(ACTION_ENCODER_RELEASE, held(BTN_SHIFT) ? 1 : 0);
            break;
        default:
            break;
    }
    if (reset_countdown > 0 && !(held(BTN_A) && held(BTN_B) && held(BTN_AUDITION))) reset_countdown = 0;
}

void take_requests() {
    PanelRequest r;
    while (panel_request_take(&r)) {
        if (r.kind == PANEL_SET_BYPASS && (r.slot == SLOT_A || r.slot == SLOT_B)) {
            set_bypass(r.slot, r.on);
        } else if (r.kind == PANEL_CLEAR_SHIFT) {
            panel_shift.store(0, RELAXED);
            mcu_send_led(LED_SHIFT, 0);
        } else if (r.kind == PANEL_RESET_MODULATION) {
            reset_modulation();
        }
    }
    const uint32_t dropped = panel_requests_dropped();
    if (dropped > 0) debug_log(LOG_WARN, "[%u] panel requests dropped: the queue was full", dropped);
}

}  // namespace

void button_changed(int id, bool down) {
    if (id < 0 || id >= BUTTON_COUNT) return;
    input_activity.fetch_add(1, RELAXED);
    // Held flags change before the action, so the action (and a reset check) sees this button down.
    if (down) {
        button_held[id].store(1, RELAXED);
        pressed(id);
    } else {
        // The encoder's release still reports the shift button as it was: its own flag is what changes.
        button_held[id].store(0, RELAXED);
        released(id);
    }
}

void encoder_turned(int, int steps) {
    input_activity.fetch_add(1, RELAXED);
    if (steps == 0) return;
    post(ACTION_ENCODER_TURN, steps);
}

void panel_tick() {
    take_requests();
    if (reset_countdown > 0 && --reset_countdown == 0) {
        debug_log(LOG_WARN, "reset hold complete: quitting");
        quit_requested.store(1, RELAXED);
    }
    if (double_tap_timer > 0) --double_tap_timer;
}

void buttons_reset() {
    for (auto& b : button_held)
        b.store(0, RELAXED);
    double_tap_timer = 0;
    reset_countdown = 0;
    store_pressed = false;
    panel_shift.store(0, RELAXED);
}
