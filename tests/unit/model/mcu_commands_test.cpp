// Exact command bytes to the panel microcontroller, silence while the port is closed, and bypass LEDs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "model/patch.h"
#include "panel/bypass.h"
#include "model/mcu_commands.h"

namespace {

// A pipe stands in for the serial port; the test reads back what one command wrote.
class McuCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
        mcu_port_attach(fds[1]);
        saved_a = bypass_a.load();
        saved_b = bypass_b.load();
    }
    void TearDown() override {
        mcu_port_attach(-1);
        close(fds[0]);
        close(fds[1]);
        bypass_a.store(saved_a);
        bypass_b.store(saved_b);
    }
    std::vector<uint8_t> written() {
        uint8_t buf[64];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        return n > 0 ? std::vector<uint8_t>(buf, buf + n) : std::vector<uint8_t>{};
    }
    int fds[2] = {-1, -1};
    uint8_t saved_a = 1, saved_b = 1;
};

TEST_F(McuCommandsTest, EachSenderWritesItsBytes) {
    struct Case {
        std::function<int()> send;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {[] { return mcu_send_status_led(0xFF); }, {0x02, 0xFF}},
        {[] { return mcu_send_led(LED_AUDITION, 1); }, {0x05, 0x03, 0x01}},
        {[] { return mcu_send_led(LED_ALL, 0); }, {0x05, 0xFF, 0x00}},
        {[] { return mcu_send_flash(3); }, {0x08, 0x03}},
        {[] { return mcu_send_led_level(0x02); }, {0x09, 0x02}},
        {[] { return mcu_send_backlight(0x00); }, {0x0A, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(), 0);
        EXPECT_EQ(written(), c.bytes);
    }
}

TEST_F(McuCommandsTest, ClosedPortFailsSilently) {
    mcu_port_attach(-1);
    EXPECT_EQ(mcu_send_led(LED_SLOT_A, 1), -1);
    EXPECT_EQ(mcu_send_backlight(0xFF), -1);
    EXPECT_TRUE(written().empty());
    // The flag still changes without a panel.
    bypass_a.store(1);
    toggle_bypass(SLOT_A);
    EXPECT_EQ(bypass_a.load(), 0);
}

TEST_F(McuCommandsTest, BypassKeepsFlagAndLedTogether) {
    bypass_a.store(1);
    bypass_b.store(1);
    toggle_bypass(SLOT_A);
    EXPECT_EQ(bypass_a.load(), 0);
    EXPECT_EQ(written(), (std::vector<uint8_t>{0x05, 0x00, 0x01}));
    toggle_bypass(SLOT_A);
    EXPECT_EQ(bypass_a.load(), 1);
    EXPECT_EQ(written(), (std::vector<uint8_t>{0x05, 0x00, 0x00}));
    set_bypass(SLOT_B, 1);
    EXPECT_EQ(bypass_b.load(), 0);
    EXPECT_EQ(written(), (std::vector<uint8_t>{0x05, 0x01, 0x01}));
    set_bypass(SLOT_B, 0);
    EXPECT_EQ(bypass_b.load(), 1);
    EXPECT_EQ(written(), (std::vector<uint8_t>{0x05, 0x01, 0x00}));
    EXPECT_EQ(bypass_a.load(), 1);
}

}  // namespace
