// The host's LCD bus: set/clear words consumed into output latches, pulls on inputs, the lines the
// controller sees, and the spidev stand-in's settings and limits.
#include "platform/sim/lcd_bus.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gpio.h"
#include "platform/sim/lcd_controller.h"

namespace {

// Word indices into the mapped register block; each of SET, CLEAR and LEVEL holds pins 0-31, and
// the next word holds pins 32 and up, so pin 40 is bit 8 of SET + 1.
constexpr int SET = 7, CLEAR = 10, LEVEL = 13;

class LcdBus : public ::testing::Test {
  protected:
    void SetUp() override {
        // Powering the bus on resets latches and pin modes, so each test starts from reset and
        // TearDown leaves none of its state behind.
        sim_lcd_bus_power_on();
        ASSERT_EQ(gpio_map_registers(&regs), 0);
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        sim_lcd_bus_power_on();
        // Failures print to standard output too: show them with the log instead of losing them.
        if (HasFailure()) fputs(log().c_str(), stderr);
        ::testing::internal::GetCapturedStdout();
    }
    // Everything logged so far; capturing goes on.
    std::string log() {
        // Moves what standard output has gathered into captured and restarts capture, so each call
        // returns the whole log so far.
        captured += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return captured;
    }
    // Each function-select word holds ten pins of three bits: pin 16 is bits 18-20 of word 1, pin
    // 40 bits 0-2 of word 4. It ORs in a 1, so the pin becomes an output only while its field
    // still holds 0.
    void output(unsigned pin) { regs[pin / 10] = regs[pin / 10] | 1u << (pin % 10 * 3); }
    volatile uint32_t* regs = nullptr;
    std::string captured;
};

TEST_F(LcdBus, SetAndClearWordsDriveOutputLatchesAndReadBackZero) {
    output(16);
    output(40);
    EXPECT_EQ(sim_gpio_level(16), 0);
    // A set word latches its bits at once, then reads back 0 while LEVEL shows the pins high.
    regs[SET] = 1u << 16;
    regs[SET + 1] = 1u << (40 - 32);
    EXPECT_EQ(sim_gpio_level(16), 1);
    EXPECT_EQ(sim_gpio_level(40), 1);
    EXPECT_EQ(regs[SET], 0u);
    EXPECT_EQ(regs[SET + 1], 0u);
    EXPECT_NE(regs[LEVEL] & 1u << 16, 0u);
    EXPECT_NE(regs[LEVEL + 1] & 1u << 8, 0u);
    // A later set of another pin leaves this one's latch alone; a clear drops it.
    regs[SET] = 1u << 26;
    EXPECT_EQ(sim_gpio_level(16), 1);
    regs[CLEAR] = 1u << 16;
    EXPECT_EQ(sim_gpio_level(16), 0);
    EXPECT_EQ(sim_gpio_level(40), 1);
    EXPECT_EQ(regs[CLEAR], 0u);

    // Two writes to the one clear register, each followed by its barrier, both take effect.
    output(8);
    regs[SET] = 1u << 8 | 1u << 16;
    // Each gpio_registers_written marks a barrier, so the two clears to the one register are seen
    // separately and both land.
    gpio_registers_written();
    regs[CLEAR] = 1u << 8;
    gpio_registers_written();
    regs[CLEAR] = 1u << 16;
    gpio_registers_written();
    EXPECT_EQ(regs[LEVEL] & (1u << 8 | 1u << 16), 0u);
    EXPECT_EQ(sim_gpio_level(8), 0);
    EXPECT_EQ(sim_gpio_level(16), 0);
}

TEST_F(LcdBus, InputsShowTheirPullWhateverTheLatch) {
    // While inputs, select reads its pull-up and data and reset their pull-downs.
    EXPECT_EQ(sim_gpio_level(SIM_LCD_SELECT_PIN), 1);
    EXPECT_EQ(sim_gpio_level(SIM_LCD_DATA_PIN), 0);
    EXPECT_EQ(sim_gpio_level(SIM_LCD_RESET_PIN), 0);
    // Latch writes on inputs are kept but not shown on the pins.
    regs[SET] = 1u << SIM_LCD_RESET_PIN;
    regs[CLEAR] = 1u << SIM_LCD_SELECT_PIN;
    EXPECT_EQ(sim_gpio_level(SIM_LCD_RESET_PIN), 0);
    EXPECT_EQ(sim_gpio_level(SIM_LCD_SELECT_PIN), 1);
    // Made outputs, the pins show the latches written while they were inputs.
    output(SIM_LCD_RESET_PIN);
    output(SIM_LCD_SELECT_PIN);
    EXPECT_EQ(sim_gpio_level(SIM_LCD_RESET_PIN), 1);
    EXPECT_EQ(sim_gpio_level(SIM_LCD_SELECT_PIN), 0);
}

TEST_F(LcdBus, SetAndClearBetweenTwoLooksKeepTheLevelAndWarn) {
    output(16);
    regs[SET] = 1u << 16;
    EXPECT_EQ(sim_gpio_level(16), 1);
    // Clear then set of pin 16 with no read or barrier between them leaves the pin at 1.
    regs[CLEAR] = 1u << 16;
    regs[SET] = 1u << 16;
    EXPECT_EQ(sim_gpio_level(16), 1);
    regs[SET] = 1u << 16;
    // Set then clear likewise leaves 1; the warning names the pins as a bank mask, where 1 << 16
    // is 0x00010000.
    regs[CLEAR] = 1u << 16;
    EXPECT_EQ(sim_gpio_level(16), 1);
    EXPECT_NE(log().find("pins 0x00010000 of bank 0 were set and cleared without a barrier between"),
              std::string::npos);
}

TEST_F(LcdBus, MessagesReachTheControllerWithTheLinesAsSet) {
    const int fd = spi_device_open(SIM_SPI_DEVICE);
    ASSERT_GE(fd, 0);
    SpiSettings granted{};
    SpiConfigStep failed{};
    ASSERT_EQ(spi_device_configure(fd, SpiSettings{0, 8, 16000000}, &granted, &failed), 0);
    const auto send = [fd](const std::vector<uint8_t>& bytes) {
        // rx is prefilled with 0x5A so the check proves every byte was overwritten with 0, refused
        // transfers included; the return value is the byte count.
        std::vector<uint8_t> rx(bytes.size(), 0x5A);
        const int r = spi_device_transfer(fd, bytes.data(), rx.data(), bytes.size(), 16000000, 8);
        EXPECT_EQ(rx, std::vector<uint8_t>(bytes.size(), 0));
        return r;
    };
    // Select still pulled high and reset pulled low: nothing gets through.
    EXPECT_EQ(send({0x29}), 1);
    output(SIM_LCD_SELECT_PIN);
    output(SIM_LCD_DATA_PIN);
    output(SIM_LCD_RESET_PIN);
    // Select is low now but reset is still latched low, so this byte is refused as held in reset,
    // the second refusal.
    regs[CLEAR] = 1u << SIM_LCD_SELECT_PIN;
    EXPECT_EQ(send({0x29}), 1);
    EXPECT_EQ(lcd_controller_refusals(), 2u);
    // Out of reset, 0x36 goes as a command with the data line low; raising the data line makes
    // 0x20 its parameter, and lowering it again makes 0x29 the next command.
    regs[SET] = 1u << SIM_LCD_RESET_PIN;
    send({0x36});
    regs[SET] = 1u << SIM_LCD_DATA_PIN;
    send({0x20});
    regs[CLEAR] = 1u << SIM_LCD_DATA_PIN;
    send({0x29});
    const std::deque<LcdCommandRecord>& h = lcd_controller_history();
    // Only the two accepted commands are recorded; the two refused bytes leave no entry.
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].command, 0x36);
    EXPECT_EQ(h[0].data_bytes, 1u);
    EXPECT_EQ(h[0].first[0], 0x20);
    EXPECT_EQ(h[1].command, 0x29);
    EXPECT_EQ(lcd_controller_state().madctl, 0x20);
    // All five transfers count, the two refused ones included.
    EXPECT_EQ(sim_spi_messages(), 5u);
    const std::string out = log();
    EXPECT_NE(out.find("1 bytes while not selected"), std::string::npos);
    EXPECT_NE(out.find("1 bytes while held in reset"), std::string::npos);
}

TEST_F(LcdBus, SpidevStandInGrantsTheBoardsSettingsAndLimits) {
    // Only SIM_SPI_DEVICE exists; another path fails with ENOENT, and a second open while the
    // device is open fails with EBUSY.
    EXPECT_EQ(spi_device_open("/dev/spidev0.1"), -1);
    EXPECT_EQ(errno, ENOENT);
    const int fd = spi_device_open(SIM_SPI_DEVICE);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(spi_device_open(SIM_SPI_DEVICE), -1);
    EXPECT_EQ(errno, EBUSY);

    SpiSettings granted{};
    SpiConfigStep failed{};
    // A 9-bit word is rejected at the bits step with EINVAL, and failed names that step.
    EXPECT_EQ(spi_device_configure(fd, SpiSettings{0, 9, 16000000}, &granted, &failed), -1);
    EXPECT_EQ(failed, SPI_SET_BITS);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(spi_device_configure(fd, SpiSettings{0, 8, 16000000}, &granted, &failed), 0);
    EXPECT_EQ(failed, SPI_CONFIG_DONE);
    EXPECT_EQ(granted.mode, 0);
    EXPECT_EQ(granted.bits_per_word, 8);
    EXPECT_EQ(granted.max_speed_hz, 16000000u);

    // One byte over the limit fails whole with EMSGSIZE; exactly the limit transfers every byte,
    // with rx left null.
    std::vector<uint8_t> big(SIM_SPI_MAX_MESSAGE + 1);
    EXPECT_EQ(spi_device_transfer(fd, big.data(), nullptr, big.size(), 16000000, 8), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(spi_device_transfer(fd, big.data(), nullptr, SIM_SPI_MAX_MESSAGE, 16000000, 8),
              static_cast<int>(SIM_SPI_MAX_MESSAGE));
    spi_device_close(fd);
    // The closed descriptor gives EBADF; the close also lets the device open again below.
    EXPECT_EQ(spi_device_transfer(fd, big.data(), nullptr, 1, 16000000, 8), -1);
    EXPECT_EQ(errno, EBADF);

    // Injects a failure at the get-speed step, so configure stops there with EIO.
    sim_lcd_bus_set_faults(SimLcdBusFaults{0, false, SPI_GET_SPEED});
    const int again = spi_device_open(SIM_SPI_DEVICE);
    ASSERT_GE(again, 0);
    EXPECT_EQ(spi_device_configure(again, SpiSettings{0, 8, 16000000}, &granted, &failed), -1);
    EXPECT_EQ(failed, SPI_GET_SPEED);
    EXPECT_EQ(errno, EIO);
}

}  // namespace
