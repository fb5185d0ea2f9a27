// GPIO register writes for the LCD's chip select, data/command and reset lines.
#include "display/gpio.h"

#include <stdint.h>
#include <stdio.h>

#include "platform/gpio.h"

namespace {

constexpr unsigned GPIO_PINS = 54;
constexpr unsigned SET_WORD = 7;     // output set, pins 0-31 (the next word: 32-53)
constexpr unsigned CLEAR_WORD = 10;  // output clear, likewise

// Null until gpio_init maps the block. Every write checks it, so calls made before start-up do
// nothing.
volatile uint32_t* gpio_registers = nullptr;

}  // namespace

int gpio_init() {
    volatile uint32_t* registers = nullptr;
    const int r = gpio_map_registers(&registers);
    // Per the messages, -1 means the device could not be opened, and any other non-zero result
    // means the mapping failed.
    if (r == -1) {
        fputs("failed to open /dev/gpiomem\n", stderr);
        return -1;
    }
    if (r != 0) {
        fputs("Bad, mmap failed\n", stderr);
        return -1;
    }
    gpio_registers = registers;
    return 0;
}

void gpio_set_mode(unsigned pin, unsigned mode) {
    if (gpio_registers == nullptr || pin >= GPIO_PINS) return;
    // Each function-select word holds ten 3-bit fields: pin 16 is word 1, bits 18 to 20.
    volatile uint32_t* select = gpio_registers + pin / 10;
    const unsigned shift = pin % 10 * 3;
    *select = (*select & ~(7u << shift)) | (mode & 7u) << shift;
    gpio_registers_written();
}

void gpio_write(unsigned pin, unsigned level) {
    if (gpio_registers == nullptr || pin >= GPIO_PINS) return;
    // The set and clear registers act only on the bits written as 1, so one store changes this pin
    // alone with no read. Pin 26 writes 1 << 26 to word 7 or 10; pin 35 writes bit 3 of word 8 or
    // 11.
    gpio_registers[(level ? SET_WORD : CLEAR_WORD) + pin / 32] = 1u << (pin % 32);
    gpio_registers_written();
}
