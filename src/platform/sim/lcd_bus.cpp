// The LCD bus on the host. The GPIO block is plain memory, so set/clear semantics cannot live in it: the
// bus consumes the set and clear words at each write barrier and each message, and keeps the output
// latches itself.
#include "platform/sim/lcd_bus.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "log/log.h"
#include "platform/gpio.h"
#include "platform/sim/lcd_controller.h"

namespace {

constexpr int GPIO_WORDS = GPIO_REGISTER_BYTES / 4;
constexpr unsigned GPIO_PINS = 54;
constexpr int SET_WORD = 7;
constexpr int CLEAR_WORD = 10;
constexpr int LEVEL_WORD = 13;
constexpr uint32_t FUNCTION_OUTPUT = 1;

volatile uint32_t gpio_block[GPIO_WORDS];
uint32_t latches[2] = {0x1FF, 0};
SimLcdBusFaults faults;
SpiSettings spi_settings{};
int spi_fd = -1;
size_t spi_messages = 0;

int pull_level(unsigned pin) {
    return pin <= 8 ? 1 : 0;  // the SoC's reset pulls: up on 0-8, down on the rest
}

bool is_output(unsigned pin) {
    return ((gpio_block[pin / 10] >> (pin % 10 * 3)) & 7) == FUNCTION_OUTPUT;
}

void gpio_sync() {
    for (int bank = 0; bank < 2; ++bank) {
        const uint32_t set = gpio_block[SET_WORD + bank];
        const uint32_t clear = gpio_block[CLEAR_WORD + bank];
        gpio_block[SET_WORD + bank] = 0;
        gpio_block[CLEAR_WORD + bank] = 0;
        // Both written since the last look (a write without its barrier): which came last is not recorded,
        // so the latch keeps its level.
        const uint32_t both = set & clear;
        if (both)
            debug_log(LOG_WARN,
                      "sim GPIO: pins 0x%08X of bank %d were set and cleared without a barrier between", both,
                      bank);
        latches[bank] = (latches[bank] | (set & ~both)) & ~(clear & ~both);
        uint32_t levels = 0;
        for (unsigned bit = 0; bit < 32; ++bit) {
            const unsigned pin = static_cast<unsigned>(bank) * 32 + bit;
            if (pin >= GPIO_PINS) break;
            const int level = is_output(pin) ? (latches[bank] >> bit) & 1 : pull_level(pin);
            levels |= static_cast<uint32_t>(level) << bit;
        }
        gpio_block[LEVEL_WORD + bank] = levels;
    }
}

int level_of(unsigned pin) {
    return static_cast<int>((gpio_block[LEVEL_WORD + pin / 32] >> (pin % 32)) & 1);
}

int fail(int error) {
    errno = error;
    return -1;
}

}  // namespace

void sim_lcd_bus_power_on() {
    for (int i = 0; i < GPIO_WORDS; ++i)
        gpio_block[i] = 0;
    // What the output latches hold at power-on is not defined; taking the pulls makes a driver that
    // never drives a line see the line as if it had not been made an output.
    latches[0] = 0x1FF;  // pins 0-8
    latches[1] = 0;
    faults = SimLcdBusFaults{};
    if (spi_fd >= 0) close(spi_fd);
    spi_fd = -1;
    spi_settings = SpiSettings{};
    spi_messages = 0;
    gpio_sync();
    lcd_controller_power_on();
}

void sim_lcd_bus_set_faults(const SimLcdBusFaults& f) {
    faults = f;
}

int sim_gpio_level(unsigned pin) {
    gpio_sync();
    if (pin >= GPIO_PINS) return -1;
    return level_of(pin);
}

size_t sim_spi_messages() {
    return spi_messages;
}

void gpio_registers_written() {
    gpio_sync();
}

int gpio_map_registers(volatile uint32_t** registers) {
    *registers = faults.gpio_map == 0 ? gpio_block : nullptr;
    return faults.gpio_map;
}

int spi_device_open(const char* path) {
    if (faults.spi_missing || strcmp(path, SIM_SPI_DEVICE) != 0) return fail(ENOENT);
    if (spi_fd >= 0) return fail(EBUSY);
    // A real descriptor, so the number is the process's own and closing it is meaningful.
    spi_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    spi_settings = SpiSettings{};
    return spi_fd;
}

int spi_device_configure(int fd, const SpiSettings& wanted, SpiSettings* granted, SpiConfigStep* failed) {
    *failed = SPI_SET_MODE;
    *granted = spi_settings;
    if (fd < 0 || fd != spi_fd) return fail(EBADF);
    for (int step = SPI_SET_MODE; step < SPI_CONFIG_DONE; ++step) {
        *failed = static_cast<SpiConfigStep>(step);
        if (step == faults.spi_config) return fail(EIO);
        switch (step) {
            case SPI_SET_MODE:
                if (wanted.mode > 3) return fail(EINVAL);
                spi_settings.mode = wanted.mode;
                break;
            case SPI_SET_BITS:
                // The board's SPI block shifts 8-bit words only.
                if (wanted.bits_per_word != 8) return fail(EINVAL);
                spi_settings.bits_per_word = wanted.bits_per_word;
                break;
            case SPI_SET_SPEED:
                if (wanted.max_speed_hz == 0) return fail(EINVAL);
                spi_settings.max_speed_hz = wanted.max_speed_hz;
                break;
            default:
                *granted = spi_settings;
                break;
        }
    }
    *failed = SPI_CONFIG_DONE;
    return 0;
}

int spi_device_transfer(int fd, const uint8_t* tx, uint8_t* rx, size_t length, uint32_t speed_hz,
                        uint8_t bits_per_word) {
    if (fd < 0 || fd != spi_fd) return fail(EBADF);
    if (length > SIM_SPI_MAX_MESSAGE) return fail(EMSGSIZE);
    if (tx == nullptr && length > 0) return fail(EFAULT);
    if (bits_per_word != 8 || speed_hz == 0) return fail(EINVAL);
    if (length == 0) return 0;
    gpio_sync();
    const LcdLines lines = {level_of(SIM_LCD_SELECT_PIN) == 0, level_of(SIM_LCD_DATA_PIN) == 1,
                            level_of(SIM_LCD_RESET_PIN) == 0};
    ++spi_messages;
    lcd_controller_receive(tx, length, lines);
    // Nothing drives the panel's data-out line: what comes back reads as zeros.
    if (rx) memset(rx, 0, length);
    return static_cast<int>(length);
}

void spi_device_close(int fd) {
    if (fd < 0 || fd != spi_fd) return;
    close(spi_fd);
    spi_fd = -1;
}
