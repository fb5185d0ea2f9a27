// Bypass lives with the panel because the LED command does; the audio side only reads the flags.
#include "panel/bypass.h"

#include <stdint.h>

#include "model/mcu_commands.h"
#include "model/patch.h"

namespace {

uint8_t led_of(int slot) {
    return slot == SLOT_B ? LED_SLOT_B : LED_SLOT_A;
}

}  // namespace

void toggle_bypass(int slot) {
    // One atomic flip: a footswitch and a MIDI message at the same moment still give two toggles.
    const uint8_t now = bypass_flag(slot).fetch_xor(1, std::memory_order_relaxed) ^ 1;
    mcu_send_led(led_of(slot), now == 0);
}

void set_bypass(int slot, int on) {
    bypass_flag(slot).store(on ? 0 : 1, std::memory_order_relaxed);
    mcu_send_led(led_of(slot), on ? 1 : 0);
}
