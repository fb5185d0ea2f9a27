// The panel's buttons on the panel thread: footswitch taps by recording mode and shift, the double tap, the
// shift button's two modes, the store press handed to the main thread, and the three-button reset.
#include "panel/buttons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/actions.h"
#include "model/mcu_commands.h"
#include "model/panel_requests.h"
#include "model/patch.h"
#include "model/recording.h"
#include "model/settings.h"
#include "model/status.h"
#include "panel/controls.h"
#include "panel/shift_state.h"

namespace {

std::vector<std::string> take_statuses() {
    std::vector<std::string> out;
    char text[STATUS_TEXT_BYTES];
    while (status_pop(text, sizeof text))
        out.push_back(text);
    return out;
}

std::vector<McuCommand> take_commands() {
    std::vector<McuCommand> out;
    McuCommand c;
    while (mcu_command_take(&c))
        out.push_back(c);
    return out;
}

std::vector<Action> posted;
std::vector<Action> take_actions() {
    posted.clear();
    actions_run([](const Action& a) { posted.push_back(a); });
    return posted;
}

void ticks(int n) {
    for (int i = 0; i < n; ++i)
        panel_tick();
}

void tap(int id) {
    button_changed(id, true);
    button_changed(id, false);
}

class Buttons : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        buttons_reset();
        system_settings.rec_mode.store(0);
        system_settings.direct_shift.store(0);
        recording_state_reset();
        quit_requested.store(0);
        bypass_a.store(1);
        bypass_b.store(1);
        active_slot.store(SLOT_A);
        other_slot.store(SLOT_B);
        slot_swap_request.store(0);
        ticks(1);  // takes any panel request left behind
        take_statuses();
        take_commands();
        take_actions();
    }
};

// Footswitch A by recording mode, shift and a running recording. A script is a list of taps of A and
// waits in ticks; what counts is where bypass A ends up, how often a recording was toggled and whether
// the tap asked for a slot swap (slot A is the other slot in the cases that say so).
TEST_F(Buttons, FootswitchAByRecordingModeShiftAndRecording) {
    struct Case {
        const char* name;
        int rec_mode;
        int shift;
        int recording;
        int auditioning;
        bool a_is_other;
        std::vector<int> waits;  // ticks after each tap of A
        int bypass_a;
        int recordings;
        int swaps;
    } cases[] = {
        {"rec mode 0, a tap switches slot A on", 0, 0, 0, 0, false, {0}, 0, 0, 0},
        {"rec mode 0, two taps switch it back", 0, 0, 0, 0, false, {10, 0}, 1, 0, 0},
        {"rec mode 0, shift + A records, bypass untouched", 0, 1, 0, 0, false, {0}, 1, 1, 0},
        {"rec mode 0, A stops a recording whatever the shift", 0, 0, 1, 0, false, {0}, 1, 1, 0},
        {"rec mode 1, shift does not record", 1, 1, 0, 0, false, {0}, 0, 0, 0},
        {"rec mode 1, a double tap records and restores bypass", 1, 0, 0, 0, false, {50, 0}, 1, 1, 0},
        {"rec mode 1, taps 101 ticks apart are two toggles", 1, 0, 0, 0, false, {101, 0}, 1, 0, 0},
        {"rec mode 1, a third tap after the double is a new first", 1, 0, 0, 0, false, {10, 10, 0}, 0, 1, 0},
        {"slot A on while it is the other slot becomes active", 0, 0, 0, 0, true, {0}, 0, 0, 1},
        {"not while auditioning", 0, 0, 0, 1, true, {0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        system_settings.rec_mode.store(c.rec_mode);
        panel_shift.store(static_cast<uint8_t>(c.shift));
        recording.store(static_cast<uint8_t>(c.recording));
        if (c.a_is_other) {
            active_slot.store(SLOT_B);
            other_slot.store(SLOT_A);
        }
        audition.store(static_cast<uint8_t>(c.auditioning));
        for (int wait : c.waits) {
            tap(BTN_A);
            ticks(wait);
        }
        int recordings = 0;
        bool swap_status = false;
        for (const std::string& s : take_statuses()) {
            recordings += s == "RECORDING";
            swap_status |= s == "CONVOLVER A";
        }
        EXPECT_EQ(bypass_a.load(), c.bypass_a);
        EXPECT_EQ(recordings, c.recordings);
        EXPECT_EQ(slot_swap_request.load(), c.swaps);
        EXPECT_EQ(swap_status, c.swaps == 1);
        EXPECT_EQ(bypass_b.load(), 1);
    }
}

TEST_F(Buttons, FootswitchBTogglesItsSlotAndWithShiftHandsTheStoreHoldToTheMainThread) {
    tap(BTN_B);
    EXPECT_EQ(bypass_b.load(), 0);
    EXPECT_TRUE(take_actions().empty());
    // The LED follows the flag through the panel's command queue.
    std::vector<McuCommand> commands = take_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].bytes[0], MCU_CMD_LED);
    EXPECT_EQ(commands[0].bytes[1], LED_SLOT_B);
    EXPECT_EQ(commands[0].bytes[2], 1);

    panel_shift.store(1);
    button_changed(BTN_B, true);
    ticks(300);  // the hold is timed by the main thread, in its frames
    button_changed(BTN_B, false);
    EXPECT_EQ(bypass_b.load(), 0);
    std::vector<Action> actions = take_actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].kind, ACTION_STORE_PRESS);
    EXPECT_EQ(actions[1].kind, ACTION_STORE_RELEASE);

    // A release of B whose press was not a store press posts nothing.
    panel_shift.store(0);
    button_changed(BTN_B, true);
    panel_shift.store(1);
    button_changed(BTN_B, false);
    EXPECT_TRUE(take_actions().empty());
}

TEST_F(Buttons, ShiftTogglesOrFollowsTheButtonAndIsIgnoredWhileRecording) {
    struct Step {
        int direct_shift;
        int recording;
        bool down;
        int shift_after;
        int led_sent;  // -1 none
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"toggling", {{0, 0, true, 1, 1}, {0, 0, false, 1, -1}, {0, 0, true, 0, 0}, {0, 0, false, 0, -1}}},
        {"direct", {{1, 0, true, 1, 1}, {1, 0, false, 0, 0}}},
        {"recording", {{0, 1, true, 0, -1}, {0, 1, false, 0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        for (const Step& s : c.steps) {
            system_settings.direct_shift.store(s.direct_shift);
            recording.store(static_cast<uint8_t>(s.recording));
            button_changed(BTN_SHIFT, s.down);
            EXPECT_EQ(panel_shift.load(), s.shift_after);
            EXPECT_EQ(button_held[BTN_SHIFT].load(), s.down ? 1 : 0);
            std::vector<McuCommand> commands = take_commands();
            if (s.led_sent < 0) {
                EXPECT_TRUE(commands.empty());
            } else {
                ASSERT_EQ(commands.size(), 1u);
                EXPECT_EQ(commands[0].bytes[1], LED_SHIFT);
                EXPECT_EQ(commands[0].bytes[2], s.led_sent);
            }
        }
    }
}

TEST_F(Buttons, HoldingTheResetCombinationQuitsAndReleasingOneCancels) {
    button_changed(BTN_A, true);
    button_changed(BTN_B, true);
    button_changed(BTN_AUDITION, true);
    ticks(599);
    button_changed(BTN_B, false);
    ticks(1000);
    EXPECT_EQ(quit_requested.load(), 0);

    // Pressed again, the countdown starts over and runs out.
    button_changed(BTN_B, true);
    ticks(599);
    EXPECT_EQ(quit_requested.load(), 0);
    ticks(1);
    EXPECT_EQ(quit_requested.load(), 1);
}

TEST_F(Buttons, EncoderPushAndTurnGoToTheMainThreadWithTheShiftButtonsHeldState) {
    button_changed(BTN_ENCODER, true);
    button_changed(BTN_SHIFT, true);
    button_changed(BTN_ENCODER, false);
    encoder_turned(0, -3);
    encoder_turned(0, 0);
    std::vector<Action> actions = take_actions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].kind, ACTION_ENCODER_PUSH);
    EXPECT_EQ(actions[0].arg, 0);
    EXPECT_EQ(actions[1].kind, ACTION_ENCODER_RELEASE);
    EXPECT_EQ(actions[1].arg, 1);
    EXPECT_EQ(actions[2].kind, ACTION_ENCODER_TURN);
    EXPECT_EQ(actions[2].arg, -3);
}

TEST_F(Buttons, BypassRequestsOfOtherThreadsAreTakenAtTheNextTick) {
    ASSERT_TRUE(panel_request_post(PanelRequest{PANEL_SET_BYPASS, SLOT_A, 1}));
    ASSERT_TRUE(panel_request_post(PanelRequest{PANEL_SET_BYPASS, SLOT_B, 0}));
    ASSERT_TRUE(panel_request_post(PanelRequest{PANEL_SET_BYPASS, 7, 1}));  // no such slot: ignored
    EXPECT_EQ(bypass_a.load(), 1);
    ticks(1);
    EXPECT_EQ(bypass_a.load(), 0);
    EXPECT_EQ(bypass_b.load(), 1);
    EXPECT_EQ(take_commands().size(), 2u);
}

// The menus ask the panel thread to drop a toggled shift (DIRECT SHIFT switched on) and to clear the
// expression pedal's modulation (its mapping changed); both happen at the next tick.
TEST_F(Buttons, ShiftAndModulationRequestsAreTakenAtTheNextTick) {
    panel_shift.store(1);
    exp_pos_mod.store(0.25f);
    set_pitch_mod(preset_params.slot[SLOT_A], 0.5f);
    ASSERT_TRUE(panel_request_post(PanelRequest{PANEL_CLEAR_SHIFT, 0, 0}));
    ASSERT_TRUE(panel_request_post(PanelRequest{PANEL_RESET_MODULATION, 0, 0}));
    EXPECT_EQ(panel_shift.load(), 1);
    ticks(1);
    EXPECT_EQ(panel_shift.load(), 0);
    std::vector<McuCommand> commands = take_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].bytes[0], MCU_CMD_LED);
    EXPECT_EQ(commands[0].bytes[1], LED_SHIFT);
    EXPECT_EQ(commands[0].bytes[2], 0);
    EXPECT_EQ(exp_pos_mod.load(), 0.0f);
    EXPECT_EQ(preset_params.slot[SLOT_A].pitch_mod.load(), 0.0f);
}

}  // namespace
