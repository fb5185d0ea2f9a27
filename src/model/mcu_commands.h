// Commands to the panel microcontroller: fixed two- or three-byte sequences. Any thread sends one by
// posting it to the panel thread's queue, which writes each command with one write on the serial port, so
// no other thread ever waits for the port and commands stay whole and in each sender's order.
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

struct McuCommand {
    uint8_t bytes[3];
    uint8_t count;
};

// Each queues its command: 0, or -1 when the queue is full (the command is dropped and counted).
int mcu_send_status_led(uint8_t value);          // 0x00 recording, 0xFF idle
int mcu_send_led(uint8_t index, uint8_t state);  // state 1 lit, 0 dark
int mcu_send_flash(uint8_t count);               // alert flashes
int mcu_send_led_level(uint8_t value);           // 0xFF normal, 0x02 dark screensaver
int mcu_send_backlight(uint8_t value);           // 0xFF on, 0x00 off

// The panel thread's side: the oldest queued command, or false when none waits.
bool mcu_command_take(McuCommand* out);
// Commands dropped on a full queue since the last call.
uint32_t mcu_commands_dropped();
