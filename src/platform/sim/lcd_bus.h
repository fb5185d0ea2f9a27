// The host's LCD bus: a GPIO register block and a spidev stand-in that hand the driver's bytes, with the
// line levels it set, to the emulated panel controller.
#pragma once

#include <stddef.h>

#include "platform/spi.h"

constexpr char SIM_SPI_DEVICE[] = "/dev/spidev0.0";
// The largest message spidev takes: its buffer raised above one 32768-byte frame, as on the unit.
constexpr size_t SIM_SPI_MAX_MESSAGE = 65536;
// The board's wiring of the panel's control lines (BCM numbers).
constexpr unsigned SIM_LCD_SELECT_PIN = 8;
constexpr unsigned SIM_LCD_DATA_PIN = 16;
constexpr unsigned SIM_LCD_RESET_PIN = 26;

// Faults a test can inject; the defaults inject none.
struct SimLcdBusFaults {
    int gpio_map = 0;                            // what gpio_map_registers returns: 0, -1 or -2
    bool spi_missing = false;                    // spi_device_open fails with ENOENT
    SpiConfigStep spi_config = SPI_CONFIG_DONE;  // this settings call fails with EIO
};

// Power comes on: registers zero, every pin an input at its pull (0-8 high, the rest low), spidev closed,
// the controller powered on, no faults.
void sim_lcd_bus_power_on();
void sim_lcd_bus_set_faults(const SimLcdBusFaults& faults);

// The level of a pin once the set and clear words still pending are applied (applying consumes them, as
// the set/clear registers read back zero): the output latch for an output, else its pull.
int sim_gpio_level(unsigned pin);
// Messages the spidev stand-in has carried since power-on.
size_t sim_spi_messages();
