// The LCD's SPI bus: one open device, every transfer one message at 16 MHz in 8-bit words.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr char LCD_SPI_DEVICE[] = "/dev/spidev0.0";
constexpr uint32_t LCD_SPI_SPEED_HZ = 16000000;

// Opens the device in mode 0, 8 bits per word, 16 MHz and logs what was granted. FATAL when the device
// cannot be opened or a setting cannot be made; returns the last settings call's result.
int spi_open();
// One full-duplex message; what comes back is discarded. Returns the transfer's result (the byte count);
// a result <= 0 is logged as a WARN and the bytes are lost.
int spi_transfer(const uint8_t* bytes, size_t length);
int spi_write_byte(uint8_t byte);
void spi_close();
