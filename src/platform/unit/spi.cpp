// spidev access for the LCD bus.
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/spi.h"

int spi_device_open(const char* path) {
    return open(path, O_RDWR);
}

int spi_device_configure(int fd, const SpiSettings& wanted, SpiSettings* granted, SpiConfigStep* failed) {
    uint8_t mode = wanted.mode;
    uint8_t bits = wanted.bits_per_word;
    uint32_t speed = wanted.max_speed_hz;
    const struct {
        unsigned long request;
        void* value;
    } calls[] = {{SPI_IOC_WR_MODE, &mode},          {SPI_IOC_RD_MODE, &mode},
                 {SPI_IOC_WR_BITS_PER_WORD, &bits}, {SPI_IOC_RD_BITS_PER_WORD, &bits},
                 {SPI_IOC_WR_MAX_SPEED_HZ, &speed}, {SPI_IOC_RD_MAX_SPEED_HZ, &speed}};
    int r = 0;
    *failed = SPI_CONFIG_DONE;
    // Steps index calls directly; the first failing ioctl stops the loop and is reported in
    // failed, which stays SPI_CONFIG_DONE on full success.
    for (int step = SPI_SET_MODE; step < SPI_CONFIG_DONE; ++step) {
        r = ioctl(fd, calls[step].request, calls[step].value);
        if (r < 0) {
            *failed = static_cast<SpiConfigStep>(step);
            break;
        }
    }
    *granted = SpiSettings{mode, bits, speed};
    return r;
}

int spi_device_transfer(int fd, const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speed_hz,
                        uint8_t bits_per_word) {
    spi_ioc_transfer t{};
    t.tx_buf = reinterpret_cast<uintptr_t>(tx);
    t.rx_buf = reinterpret_cast<uintptr_t>(rx);
    t.len = static_cast<uint32_t>(length);
    t.speed_hz = speed_hz;
    t.delay_usecs = 0;
    t.bits_per_word = bits_per_word;
    t.cs_change = 0;
    // Sends a single full-duplex transfer of length bytes; the return is the ioctl's, negative on
    // error.
    return ioctl(fd, SPI_IOC_MESSAGE(1), &t);
}

void spi_device_close(int fd) {
    close(fd);
}
