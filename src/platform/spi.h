// The LCD's SPI bus. Only this seam touches the spidev device.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct SpiSettings {
    uint8_t mode;
    uint8_t bits_per_word;
    uint32_t max_speed_hz;
};

// Opens the device read/write; returns a descriptor or -1.
int spi_device_open(const char* path);
// The six settings calls, in the order they are made.
enum SpiConfigStep : int {
    SPI_SET_MODE,
    SPI_GET_MODE,
    SPI_SET_BITS,
    SPI_GET_BITS,
    SPI_SET_SPEED,
    SPI_GET_SPEED,
    SPI_CONFIG_DONE
};

// Writes mode, word size and speed and reads each back into *granted, stopping at the first call that
// fails; *failed names that call (SPI_CONFIG_DONE when none did). Returns the last call's result.
int spi_device_configure(int fd, const SpiSettings& wanted, SpiSettings* granted, SpiConfigStep* failed);
// One full-duplex message: tx out, rx (same length) in. Returns the ioctl result.
int spi_device_transfer(int fd, const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speed_hz,
                        uint8_t bits_per_word);
void spi_device_close(int fd);
