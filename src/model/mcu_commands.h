// Commands to the panel microcontroller: fixed two- or three-byte sequences, each sent with one write.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint8_t MCU_CMD_STATUS_LED = 0x02;
constexpr uint8_t MCU_CMD_LED = 0x05;
constexpr uint8_t MCU_CMD_FLASH = 0x08;
constexpr uint8_t MCU_CMD_LED_LEVEL = 0x09;
constexpr uint8_t MCU_CMD_BACKLIGHT = 0x0A;

// Panel LEDs.
constexpr uint8_t LED_SLOT_A = 0;
constexpr uint8_t LED_SLOT_B = 1;
constexpr uint8_t LED_SHIFT = 2;
constexpr uint8_t LED_AUDITION = 3;
constexpr uint8_t LED_ALL = 0xFF;  // with state 0: every LED dark

// Hands the open serial port to the senders; -1 closes it again. The link owns the descriptor.
void mcu_port_attach(int fd);

// Writes the bytes in one call. -1, silently, while no port is open or when the write fails or is short:
// the unit runs on without its panel.
int mcu_write(const uint8_t* bytes, size_t count);

int mcu_send_status_led(uint8_t value);          // 0x00 recording, 0xFF idle
int mcu_send_led(uint8_t index, uint8_t state);  // state 1 lit, 0 dark
int mcu_send_flash(uint8_t count);               // alert flashes
int mcu_send_led_level(uint8_t value);           // 0xFF normal, 0x02 dark screensaver
int mcu_send_backlight(uint8_t value);           // 0xFF on, 0x00 off
