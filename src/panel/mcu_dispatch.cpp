// The unit's panel handlers.
#include "panel/mcu_dispatch.h"

#include "log/log.h"
#include "panel/controls.h"

namespace {

void log_button(int id, bool pressed) {
    debug_log(LOG_DEBUG, "panel: button %d %s", id, pressed ? "pressed" : "released");
}

void log_encoder(int id, int steps) {
    debug_log(LOG_DEBUG, "panel: encoder %d turned %+d", id, steps);
}

void log_midi_byte(uint8_t byte) {
    debug_log(LOG_DEBUG, "panel: TRS MIDI byte %02X", byte);
}

}  // namespace

// Entries follow McuHandlers order: button, pot, encoder, midi_byte, panel_tick, pot_display_tick.
// So panel_tick is null and skipped, and controls_tick runs each poll as the pot display timer.
const McuHandlers MCU_DISPATCH = {
    log_button, pot_changed, log_encoder, log_midi_byte, nullptr, controls_tick,
};
