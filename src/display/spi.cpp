// The LCD's SPI bus over the platform's spidev seam.
#include "display/spi.h"

#include <errno.h>

#include <vector>

#include "log/log.h"
#include "platform/spi.h"

namespace {

// Mode 0, 8-bit words, the LCD speed; spi_transfer passes the same speed and word size again with
// every message.
constexpr SpiSettings LCD_SPI = {0, 8, LCD_SPI_SPEED_HZ};
constexpr size_t SCRATCH_BYTES = 32768;  // one whole frame

// Indexed by the SpiConfigStep that failed, so the order of these messages must follow that enum;
// SPI_CONFIG_DONE, one past the last step, gives the count.
const char* const SETTING_FAILURES[SPI_CONFIG_DONE] = {
    "can't set spi mode",      "can't get spi mode",     "can't set bits per word",
    "can't get bits per word", "can't set max speed hz", "can't get max speed hz",
};

// -1 while closed; spi_close sets it back, so a second close does not touch the device.
int spi_fd = -1;
uint8_t receive_scratch[SCRATCH_BYTES];  // the bus is full duplex; the panel sends nothing worth reading

}  // namespace

int spi_open() {
    spi_fd = spi_device_open(LCD_SPI_DEVICE);
    if (spi_fd < 0) debug_log(LOG_FATAL, "can't open device");
    SpiSettings granted{};
    // Starts at SPI_CONFIG_DONE, so a FATAL message is chosen only when spi_device_configure names
    // a failing step.
    SpiConfigStep failed = SPI_CONFIG_DONE;
    const int r = spi_device_configure(spi_fd, LCD_SPI, &granted, &failed);
    if (failed != SPI_CONFIG_DONE) debug_log(LOG_FATAL, "%s", SETTING_FAILURES[failed]);
    debug_log(LOG_INFO, "spi_open() done. ret [%d]", r);
    debug_log(LOG_INFO, "spi mode: %d", granted.mode);
    debug_log(LOG_INFO, "bits per word: %d", granted.bits_per_word);
    debug_log(LOG_INFO, "max speed: %d Hz (%d KHz)", static_cast<int>(granted.max_speed_hz),
              static_cast<int>(granted.max_speed_hz / 1000));
    return r;
}

int spi_transfer(const uint8_t* bytes, size_t length) {
    // Messages of up to one frame reuse the static scratch buffer, so drawing a frame allocates
    // nothing; only a longer one gets a heap buffer for the reply it throws away.
    std::vector<uint8_t> larger;  // only for a message longer than a frame, which the panel never needs
    uint8_t* receive = receive_scratch;
    if (length > SCRATCH_BYTES) {
        larger.resize(length);
        receive = larger.data();
    }
    const int r =
        spi_device_transfer(spi_fd, bytes, receive, length, LCD_SPI_SPEED_HZ, LCD_SPI.bits_per_word);
    if (r <= 0) {
        // errno is read before logging, because the logging calls may overwrite it.
        const int error = errno;
        debug_log(LOG_WARN, "can't send spi message [%d]", r);
        debug_log(LOG_WARN, "File opening error: [%d]", error);
    }
    return r;
}

int spi_write_byte(uint8_t byte) {
    return spi_transfer(&byte, 1);
}

void spi_close() {
    if (spi_fd >= 0) spi_device_close(spi_fd);
    spi_fd = -1;
}
