// The LCD's control lines: function select and set/clear writes to the board's GPIO registers.
#pragma once

constexpr unsigned GPIO_MODE_INPUT = 0;
constexpr unsigned GPIO_MODE_OUTPUT = 1;

// Maps the register block (it stays mapped until the process exits). 0, or -1 with the reason on stderr.
int gpio_init();
// Read-modify-write of the pin's 3-bit function field. Pins are BCM numbers 0-53.
void gpio_set_mode(unsigned pin, unsigned mode);
// Drives an output pin: the set register for a non-zero level, the clear register for zero.
void gpio_write(unsigned pin, unsigned level);
