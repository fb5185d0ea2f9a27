// The GPIO register block that drives the LCD's control lines. Only this seam maps it.
#pragma once

#include <stdint.h>

constexpr int GPIO_REGISTER_BYTES = 180;

// Maps the block (45 32-bit registers); nullptr when it cannot be mapped.
volatile uint32_t* gpio_map_registers();
