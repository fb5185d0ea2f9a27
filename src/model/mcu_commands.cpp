// The panel command queue and the encoding of each command.
#include "model/mcu_commands.h"

#include "core/mpsc_queue.h"

namespace {

// A little over a second of the busiest traffic (every LED, the level and the backlight at once).
MpscQueue<McuCommand, 256> queue;

int send(uint8_t command, uint8_t value) {
    return queue.post(McuCommand{{command, value, 0}, 2}) ? 0 : -1;
}

}  // namespace

int mcu_send_status_led(uint8_t value) {
    return send(MCU_CMD_STATUS_LED, value);
}

int mcu_send_led(uint8_t index, uint8_t state) {
    return queue.post(McuCommand{{MCU_CMD_LED, index, state}, 3}) ? 0 : -1;
}

int mcu_send_flash(uint8_t count) {
    return send(MCU_CMD_FLASH, count);
}

int mcu_send_led_level(uint8_t value) {
    return send(MCU_CMD_LED_LEVEL, value);
}

int mcu_send_backlight(uint8_t value) {
    return send(MCU_CMD_BACKLIGHT, value);
}

bool mcu_command_take(McuCommand* out) {
    return queue.take(out);
}

uint32_t mcu_commands_dropped() {
    return queue.take_dropped();
}
