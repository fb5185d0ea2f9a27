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
// Writes mode, word size and speed and reads them back into *granted; returns the last call's result.
int spi_device_configure(int fd, const SpiSettings& wanted, SpiSettings* granted);
// One full-duplex message: tx out, rx (same length) in. Returns the ioctl result.
int spi_device_transfer(int fd, const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speed_hz,
                        uint8_t bits_per_word);
void spi_device_close(int fd);
