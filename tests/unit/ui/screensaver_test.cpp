// The screensaver's timing counted in ticks and panel commands, its wake-up, a corrupt setting that must
// not stop the unit, and screen_change's backlight command.
#include "ui/screensaver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/mcu_commands.h"
#include "model/settings.h"
#include "ui/screens.h"

namespace {

// Shorthand for the relaxed memory order used on every atomic store and load in these tests.
constexpr auto RELAXED = std::memory_order_relaxed;

// The test stands in for the panel thread: it takes every command the unit queued for the panel.
class Screensaver : public ::testing::Test {
  protected:
    // Drains anything already queued for the panel before the resets, so the first comparison in a
    // test sees only that test's bytes.
    void SetUp() override {
        sent();
        settings_reset();
        saver_reset();
    }
    // Draining comes after the resets, so any command queued while resetting is taken too and
    // cannot leak into the next test.
    void TearDown() override {
        settings_reset();
        saver_reset();
        sent();
    }
    // Concatenates the bytes of every queued command in the order taken, so a sequence compares as
    // one vector: an LED level command followed by a shift LED command reads as five bytes.
    // Calling it empties the queue; it returns empty when nothing was queued.
    std::vector<uint8_t> sent() {
        std::vector<uint8_t> out;
        McuCommand c;
        while (mcu_command_take(&c))
            out.insert(out.end(), c.bytes, c.bytes + c.count);
        return out;
    }
    // Ticks until the panel receives the expected bytes; -1 when they do not come within limit.
    int ticks_until(const std::vector<uint8_t>& expected, int limit) {
        // Counting starts at 1, so a return of 21 means the bytes came on the 21st tick. The first
        // non-empty batch is checked and returned even when it differs, so a wrong command fails
        // at its own tick instead of being skipped.
        for (int t = 1; t <= limit; ++t) {
            saver_tick();
            std::vector<uint8_t> got = sent();
            if (got.empty()) continue;
            EXPECT_EQ(got, expected) << "at tick " << t;
            return t;
        }
        return -1;
    }
};

const std::vector<uint8_t> BACKLIGHT_ON = {MCU_CMD_BACKLIGHT, 0xFF};
const std::vector<uint8_t> BACKLIGHT_OFF = {MCU_CMD_BACKLIGHT, 0x00};
const std::vector<uint8_t> LEDS_DIM = {MCU_CMD_LED_LEVEL, 0x02};

TEST_F(Screensaver, BacklightThenLedsGoDarkAfterTheSettingsTimeout) {
    struct Case {
        int saver;
        int off_tick;  // ticks after the last activity
        int dim_ticks;
    };
    // off_tick is counted from the saver_activity call; dim_ticks is counted from the backlight
    // going off. With setting 0, the backlight goes off on the 21st tick and the LEDs dim 3 ticks
    // later.
    const Case cases[] = {{0, 21, 3}, {1, 1801, 301}, {3, 18001, 301}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saver);
        saver_reset();
        system_settings.saver.store(c.saver, RELAXED);
        // The first tick wakes the unit: backlight on, full redraw.
        EXPECT_TRUE(saver_tick());
        EXPECT_EQ(sent(), BACKLIGHT_ON);
        EXPECT_EQ(saver_state(), SAVER_AWAKE);
        // While awake and not yet timed out, a tick neither asks for a redraw nor queues a
        // command.
        for (int i = 0; i < 5; ++i)
            EXPECT_FALSE(saver_tick());
        // Restarts the idle count, so off_tick is measured from here rather than from the reset.
        saver_activity();
        EXPECT_EQ(ticks_until(BACKLIGHT_OFF, 20000), c.off_tick);
        // With only the backlight off, a redraw is still reported and the panel is not yet dark.
        // It counts as dark only once the LEDs have dimmed.
        EXPECT_TRUE(saver_redraw());
        EXPECT_FALSE(saver_is_dark());
        EXPECT_EQ(ticks_until(LEDS_DIM, 1000), c.dim_ticks);
        EXPECT_TRUE(saver_is_dark());
        // Once dark, a tick asks for no redraw and queues nothing.
        EXPECT_FALSE(saver_tick());
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(Screensaver, ActivityWakesADarkPanelWithTheShiftLedAsItWas) {
    system_settings.saver.store(0, RELAXED);
    shift_led_state.store(1, RELAXED);
    // With setting 0, thirty ticks are enough to pass both the backlight and the LED steps, as the
    // next line asserts.
    for (int i = 0; i < 30; ++i)
        saver_tick();
    ASSERT_TRUE(saver_is_dark());
    sent();
    saver_activity();
    saver_activity();  // a second input while waking sends nothing more
    // Waking restores the LED level and re-sends the shift LED from shift_led_state; the backlight
    // waits for the next tick.
    EXPECT_EQ(sent(), (std::vector<uint8_t>{MCU_CMD_LED_LEVEL, 0xFF, MCU_CMD_LED, LED_SHIFT, 1}));
    EXPECT_EQ(saver_state(), SAVER_WAKING);
    EXPECT_TRUE(saver_tick());
    EXPECT_EQ(sent(), BACKLIGHT_ON);
    EXPECT_EQ(saver_state(), SAVER_AWAKE);
    // The fixture does not reset shift_led_state, so the test puts it back itself.
    shift_led_state.store(0, RELAXED);
}

TEST_F(Screensaver, ActivityWhileDimmingWakesBeforeTheLedsDrop) {
    system_settings.saver.store(1, RELAXED);
    saver_tick();
    ASSERT_EQ(sent(), BACKLIGHT_ON);
    // With setting 1, the backlight goes off on tick 1801 and the saver stays in the dimming state
    // until the LEDs drop.
    ASSERT_EQ(ticks_until(BACKLIGHT_OFF, 2000), 1801);
    EXPECT_EQ(saver_state(), SAVER_DIMMING);
    saver_activity();
    EXPECT_EQ(sent(), (std::vector<uint8_t>{MCU_CMD_LED_LEVEL, 0xFF, MCU_CMD_LED, LED_SHIFT, 0}));
    // After activity during dimming, the backlight returns on the very next tick and the full
    // 1801-tick countdown starts again.
    EXPECT_EQ(ticks_until(BACKLIGHT_ON, 5), 1);
    EXPECT_EQ(ticks_until(BACKLIGHT_OFF, 2000), 1801);
}

TEST_F(Screensaver, CorruptSettingWarnsAndUsesTheStartUpTimeout) {
    for (int bad : {4, 99, -1}) {
        SCOPED_TRACE(bad);
        saver_reset();
        system_settings.saver.store(bad, RELAXED);
        // Stdout is captured around the timeout lookup, the tick and the activity, so every
        // warning they print lands in the log checked below.
        testing::internal::CaptureStdout();
        EXPECT_EQ(saver_timeout_frames(), SAVER_TIMEOUT_FRAMES[SAVER_START]);
        saver_tick();
        saver_activity();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("corrupt screensaver setting!"), std::string::npos) << log;
        EXPECT_EQ(log.find("corrupt screensaver setting!"), log.rfind("corrupt screensaver setting!"))
            << "one warning per bad value, not one per input";
        sent();
        // The fallback timeout gives the same 1801 ticks as setting 1.
        EXPECT_EQ(ticks_until(BACKLIGHT_OFF, 5000), 1801);
    }
}

TEST_F(Screensaver, ScreenChangeLightsTheBacklightAndRestartsTheIdleCount) {
    for (int id : {SCREEN_MENU, SCREEN_MENU, SCREEN_MAIN}) {
        // idle_frames is set before each change so the reset to zero is visible; changing to the
        // same screen twice still sends the backlight command.
        idle_frames.store(500, RELAXED);
        screen_change(id);
        EXPECT_EQ(sent(), BACKLIGHT_ON);
        EXPECT_EQ(screen_id.load(), id);
        EXPECT_EQ(idle_frames.load(), 0);
    }
}

}  // namespace
