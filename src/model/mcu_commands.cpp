// Command bytes to the panel microcontroller. Several threads send; one write per command keeps the
// commands whole on the wire without a lock.
#include "model/mcu_commands.h"

#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> port_fd{-1};

int send2(uint8_t command, uint8_t value) {
    const uint8_t bytes[2] = {command, value};
    return mcu_write(bytes, sizeof bytes);
}

}  // namespace

void mcu_port_attach(int fd) {
    port_fd.store(fd, std::memory_order_relaxed);
}

int mcu_write(const uint8_t* bytes, size_t count) {
    const int fd = port_fd.load(std::memory_order_relaxed);
    if (fd < 0) return -1;
    const ssize_t written = write(fd, bytes, count);
    return written == static_cast<ssize_t>(count) ? 0 : -1;
}

int mcu_send_status_led(uint8_t value) {
    return send2(MCU_CMD_STATUS_LED, value);
}

int mcu_send_led(uint8_t index, uint8_t state) {
    const uint8_t bytes[3] = {MCU_CMD_LED, index, state};
    return mcu_write(bytes, sizeof bytes);
}

int mcu_send_flash(uint8_t count) {
    return send2(MCU_CMD_FLASH, count);
}

int mcu_send_led_level(uint8_t value) {
    return send2(MCU_CMD_LED_LEVEL, value);
}

int mcu_send_backlight(uint8_t value) {
    return send2(MCU_CMD_BACKLIGHT, value);
}
