// Exact command bytes to the panel microcontroller, their queue to the panel thread, and bypass LEDs.
#include "model/mcu_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "model/patch.h"
#include "panel/bypass.h"

namespace {

// Copies the first count bytes, the length of this command.
std::vector<uint8_t> bytes_of(const McuCommand& c) {
    return std::vector<uint8_t>(c.bytes, c.bytes + c.count);
}

// The oldest queued command's bytes; empty when none waits.
std::vector<uint8_t> next_command() {
    McuCommand c;
    return mcu_command_take(&c) ? bytes_of(c) : std::vector<uint8_t>{};
}

class McuCommandsTest : public ::testing::Test {
  protected:
    // Drains commands left by earlier tests and reads the drop counter once, since a read returns
    // and clears it. The bypass flags are global, so they are saved here and restored in TearDown.
    void SetUp() override {
        while (!next_command().empty()) {
        }
        mcu_commands_dropped();
        saved_a = bypass_a.load();
        saved_b = bypass_b.load();
    }
    void TearDown() override {
        bypass_a.store(saved_a);
        bypass_b.store(saved_b);
    }
    uint8_t saved_a = 1, saved_b = 1;
};

TEST_F(McuCommandsTest, EachSenderQueuesItsBytes) {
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
        EXPECT_EQ(next_command(), c.bytes);
    }
    EXPECT_TRUE(next_command().empty());
}

TEST_F(McuCommandsTest, AFullQueueRefusesAndCountsWithoutWaiting) {
    int accepted = 0;
    // The queue accepts 256 commands, and the 257th send returns nonzero at once instead of
    // blocking.
    while (mcu_send_flash(1) == 0)
        ++accepted;
    EXPECT_EQ(accepted, 256);
    EXPECT_EQ(mcu_send_led(LED_SLOT_A, 1), -1);
    // Both refusals are counted, the flash that ended the loop and this LED command. The second
    // read shows that reading resets the count.
    EXPECT_EQ(mcu_commands_dropped(), 2u);
    EXPECT_EQ(mcu_commands_dropped(), 0u);
    // The refusals left the 256 queued commands untouched and in order.
    for (int i = 0; i < accepted; ++i)
        ASSERT_EQ(next_command(), (std::vector<uint8_t>{0x08, 0x01}));
    EXPECT_TRUE(next_command().empty());
}

// Three threads send at once while the panel thread drains: every command arrives whole, and each
// thread's commands arrive in the order it sent them.
TEST_F(McuCommandsTest, CommandsFromThreeThreadsArriveWholeAndInEachThreadsOrder) {
    constexpr int PER_THREAD = 20000;
    std::vector<std::thread> senders;
    for (uint8_t t = 0; t < 3; ++t) {
        senders.emplace_back([t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                // LED index names the sender, the state counts modulo 256; a full queue is retried.
                while (mcu_send_led(t, static_cast<uint8_t>(i)) != 0)
                    std::this_thread::yield();
            }
        });
    }
    int received[3] = {0, 0, 0};
    bool whole = true, ordered = true;
    while (received[0] + received[1] + received[2] < 3 * PER_THREAD) {
        McuCommand c;
        if (!mcu_command_take(&c)) {
            std::this_thread::yield();
            continue;
        }
        // A torn or mixed command fails here: it must have 3 bytes, the LED code and a sender
        // index below 3.
        whole = whole && c.count == 3 && c.bytes[0] == MCU_CMD_LED && c.bytes[1] < 3;
        // The loop stops once a command is not whole, so a bad index byte is never used to index
        // received.
        if (!whole) break;
        // Each state byte must equal the number already received from that sender, modulo 256,
        // which checks per-thread order.
        ordered = ordered && c.bytes[2] == static_cast<uint8_t>(received[c.bytes[1]]);
        ++received[c.bytes[1]];
    }
    for (std::thread& s : senders)
        s.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received[0] + received[1] + received[2], 3 * PER_THREAD);
    // Clears the count of refusals that the senders retried past, so it does not carry into other
    // tests.
    mcu_commands_dropped();
}

// A flag of 1 goes with LED state 0, and a flag of 0 with LED state 1. Slot A's LED is index 0 and
// slot B's is index 1. set_bypass stores the inverse of its argument. Changing B leaves A
// unchanged.
TEST_F(McuCommandsTest, BypassKeepsFlagAndLedTogether) {
    bypass_a.store(1);
    bypass_b.store(1);
    toggle_bypass(SLOT_A);
    EXPECT_EQ(bypass_a.load(), 0);
    EXPECT_EQ(next_command(), (std::vector<uint8_t>{0x05, 0x00, 0x01}));
    toggle_bypass(SLOT_A);
    EXPECT_EQ(bypass_a.load(), 1);
    EXPECT_EQ(next_command(), (std::vector<uint8_t>{0x05, 0x00, 0x00}));
    set_bypass(SLOT_B, 1);
    EXPECT_EQ(bypass_b.load(), 0);
    EXPECT_EQ(next_command(), (std::vector<uint8_t>{0x05, 0x01, 0x01}));
    set_bypass(SLOT_B, 0);
    EXPECT_EQ(bypass_b.load(), 1);
    EXPECT_EQ(next_command(), (std::vector<uint8_t>{0x05, 0x01, 0x00}));
    EXPECT_EQ(bypass_a.load(), 1);
}

}  // namespace
