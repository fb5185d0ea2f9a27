// The GPIO register block that drives the LCD's control lines. Only this seam maps it.
#pragma once

#include <stdint.h>

constexpr int GPIO_REGISTER_BYTES = 180;

// Maps the block (45 32-bit registers) into *registers. Returns 0; -1 when the device cannot be opened;
// -2 when it opens but cannot be mapped.
int gpio_map_registers(volatile uint32_t** registers);

// Called after each write to the block. On the board a memory barrier, so that the write reaches the
// GPIO controller before the next peripheral access; on a host, where the block is plain memory and a
// second write to a set or clear register would hide the first, the point at which the write is applied.
void gpio_registers_written();
