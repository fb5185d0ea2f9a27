// The EQ editor as the player meets it: the selector's wrap (and the pots it routes), the push that cycles
// a band's type, the reset question, the pickup that waits for a pot to meet the stored value, the number
// formats, and the slot swap that opening the other slot's editor asks for, never during a recording.
#include "ui/eq_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/controls.h"
#include "ui_fixture.h"

namespace {

class EqEditor : public UiScreens {
  protected:
    void SetUp() override {
        UiScreens::SetUp();
        controls_reset();
        reset_engine();
    }
    void TearDown() override {
        reset_engine();
        controls_reset();
        UiScreens::TearDown();
    }
    static void reset_engine() {
        recording.store(0);
        audition.store(0);
        slot_swap_request.store(0);
        active_slot.store(SLOT_A);
        other_slot.store(SLOT_B);
        eq_params_reset(preset_params.eq[SLOT_A]);
        eq_params_reset(preset_params.eq[SLOT_B]);
        eq_editor_reset();
    }
    static void encoder(ActionKind kind, int arg = 0) {
        Action a;
        a.kind = kind;
        a.arg = arg;
        run_ui_action(a);
    }
    static void push(bool shift = false) {
        encoder(ACTION_ENCODER_PUSH, shift);
        encoder(ACTION_ENCODER_RELEASE, shift);
    }
    static void turn(int steps) { encoder(ACTION_ENCODER_TURN, steps); }
    static std::string draw(int slot = SLOT_A) {
        eq_draw(true, slot);
        return screen_text_join(rows());
    }
    // The frequency pot (pot 0 on an EQ screen) moved to about position on the panel thread; the main loop
    // then takes its action. Returns where the pot ended, 0..1.
    static double freq_pot(double position) {
        int raw = 0;
        while (raw < 4095 && correct_reading(CTL_EQ_FREQ, raw) < position * 4095.0)
            ++raw;
        pot_changed(0, raw);
        actions_run(run_ui_action);
        return pot_position(CTL_EQ_FREQ) / 4095.0;
    }
    static double knob(int slot, int band) { return preset_params.eq[slot].band[band].freq_knob.load(); }
};

// Any negative result selects EXIT, anything else wraps round; the pots follow the selection (the EQ's
// own controls on a band, the panel's at EXIT), and at EXIT no pot is waiting to be caught.
TEST_F(EqEditor, TurnsWrapRoundTheSelectorAndExitHasNoPickups) {
    ASSERT_TRUE(eq_open(SLOT_A));
    struct Case {
        int from, steps, to;
        int pot0;
    } cases[] = {
        {0, -1, EQ_EXIT, CTL_PREDELAY}, {1, -3, EQ_EXIT, CTL_PREDELAY}, {EQ_EXIT, 1, 0, CTL_EQ_FREQ},
        {4, 1, EQ_EXIT, CTL_PREDELAY},  {3, -2, 1, CTL_EQ_FREQ},        {4, 3, 1, CTL_EQ_FREQ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " turned " << c.steps);
        turn(c.from - eq_editor_state().selected);
        ASSERT_EQ(eq_editor_state().selected, c.from);
        turn(c.steps);
        EXPECT_EQ(eq_editor_state().selected, c.to);
        EXPECT_EQ(remap_control(0), c.pot0);
        if (c.to == EQ_EXIT) {
            for (int p : eq_editor_state().pickups)
                EXPECT_EQ(p, PICKUP_UNDECIDED);
        }
    }
    turn(EQ_EXIT - eq_editor_state().selected);
    draw();
    EXPECT_EQ(line_at(10), "HPF 1 2 3 4 EXIT");
    push();  // EXIT: back to the menu, on the high-pass next time
    EXPECT_EQ(screen_id.load(), SCREEN_MENU);
    EXPECT_EQ(eq_editor_state().selected, 0);
}

// Band 2 goes bell, low shelf, high shelf, low-pass and back to bell; the high-pass has no type to cycle;
// shift + push asks "RESET EQ?" and "YES" brings the defaults back.
TEST_F(EqEditor, PushesCycleTheTypeAndShiftPushOffersAReset) {
    ASSERT_TRUE(eq_open(SLOT_A));
    push();
    EXPECT_EQ(preset_params.eq[SLOT_A].band[0].type.load(), EQ_HIGHPASS);
    turn(2);
    const char* modes[] = {"MODE: LOWSHELF", "MODE: HIGHSHELF", "MODE: LOWPASS", "MODE: BELL"};
    for (const char* mode : modes) {
        push();
        draw();
        EXPECT_EQ(line_at(20), mode);
    }
    push();
    push();
    EXPECT_EQ(preset_params.eq[SLOT_A].band[2].type.load(), EQ_HIGHSHELF);
    push(true);
    draw();
    EXPECT_EQ(line_at(48), "RESET EQ?");
    turn(1);
    EXPECT_EQ(eq_editor_state().confirm, EQ_CONFIRM_YES);
    push();
    EXPECT_EQ(eq_editor_state().confirm, EQ_CONFIRM_NONE);
    EXPECT_EQ(preset_params.eq[SLOT_A].band[2].type.load(), EQ_BELL);
    EXPECT_EQ(eq_editor_bank(SLOT_A).band[2].type, EQ_BELL);
}

// With the frequency stored at 0.3 and the pot at 0.8, the pot changes nothing until it comes down to 0.3;
// from there on it follows. A band change asks the pot to meet the new band's value first.
TEST_F(EqEditor, APotMovesAValueOnlyAfterMeetingIt) {
    preset_params.eq[SLOT_A].band[0].freq_knob.store(1.0);  // the high-pass out of the pot's way
    preset_params.eq[SLOT_A].band[2].freq_knob.store(0.3);
    ASSERT_TRUE(eq_open(SLOT_A));
    draw();
    freq_pot(0.8);
    EXPECT_EQ(knob(SLOT_A, 0), 1.0);
    turn(2);
    EXPECT_EQ(eq_editor_state().pickups[EQ_CONTROL_FREQ], PICKUP_ABOVE);
    freq_pot(0.5);
    EXPECT_EQ(knob(SLOT_A, 2), 0.3);
    const double met = freq_pot(0.29);
    EXPECT_EQ(knob(SLOT_A, 2), met);
    const double followed = freq_pot(0.6);
    EXPECT_EQ(knob(SLOT_A, 2), followed);
    EXPECT_NEAR(eq_editor_bank(SLOT_A).band[2].freq, eq_freq_from_knob(followed), 1e-9);
    turn(1);  // band 3 stores 0.499: the pot at 0.6 is above it
    freq_pot(0.55);
    EXPECT_EQ(knob(SLOT_A, 3), EQ_DEFAULTS[3].freq_knob);
}

TEST_F(EqEditor, ValuesKeepToTheirFieldWidths) {
    struct Case {
        double freq, gain_db, q;
        const char *freq_text, *gain_text, *q_text;
    } cases[] = {
        {20000.0, 0.0, 0.999, "20000", "0.00", "1.00"},
        {999.99, -18.0, 10.24, "999.9", "-18", "10.2"},
        {20.0, -9.5, 0.08, "20.00", "-9.5", "0.08"},
        {1000.0, 18.0, 1.0, "1000", "18.0", "1.00"},
    };
    for (const Case& c : cases) {
        EqBand band;
        band.freq = c.freq;
        band.gain_db = c.gain_db;
        band.q = c.q;
        char freq[6], gain[5], q[5];
        eq_value_texts(band, freq, gain, q);
        EXPECT_STREQ(freq, c.freq_text);
        EXPECT_STREQ(gain, c.gain_text);
        EXPECT_STREQ(q, c.q_text);
    }
    // A gain knob in the middle is flat.
    EXPECT_EQ(eq_gain_from_knob(0.5), 0.0);
}

// EQUALIZER B with slot A active asks the audio thread for the swap and shows slot B once it is made.
TEST_F(EqEditor, OpeningTheOtherSlotSwapsFirst) {
    preset_params.eq[SLOT_B].band[0].freq_knob.store(0.5);  // 2517.5 Hz
    ASSERT_TRUE(eq_open(SLOT_B));
    EXPECT_EQ(screen_id.load(), SCREEN_EQ_B);
    EXPECT_FALSE(eq_draw(true, SLOT_B));
    EXPECT_EQ(slot_swap_request.load(), 1);
    EXPECT_FALSE(eq_draw(true, SLOT_B)) << "nothing is drawn while the swap is pending";
    slot_swap_request.store(0);  // the audio thread swaps
    active_slot.store(SLOT_B);
    other_slot.store(SLOT_A);
    EXPECT_TRUE(eq_draw(false, SLOT_B));
    EXPECT_EQ(line_at(0), "B EQUALIZER");
    EXPECT_EQ(std::string(status_text).rfind("LEN ", 0), 0u) << "the main screen must not keep a swap's text";
    EXPECT_EQ(line_at(120).rfind("2517", 0), 0u) << line_at(120);
}

// A swap during a recording would split the take, and one during an audition would cut it: the menu
// refuses the other slot's editor, and an editor already open edits its slot unheard instead of swapping.
TEST_F(EqEditor, NoSwapWhileRecordingOrAuditioning) {
    struct Case {
        int recording, audition;
    } cases[] = {{1, 0}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recording ? "recording" : "auditioning");
        reset_engine();
        screen_change(SCREEN_MENU);
        recording.store(static_cast<uint8_t>(c.recording));
        audition.store(static_cast<uint8_t>(c.audition));
        McuCommand cmd;
        while (mcu_command_take(&cmd)) {
        }
        EXPECT_FALSE(eq_open(SLOT_B));
        EXPECT_EQ(screen_id.load(), SCREEN_MENU);
        ASSERT_TRUE(mcu_command_take(&cmd));
        EXPECT_EQ(cmd.bytes[0], MCU_CMD_FLASH);
        EXPECT_TRUE(eq_open(SLOT_A)) << "the active slot's editor opens";

        screen_change(SCREEN_EQ_B);
        EXPECT_TRUE(eq_draw(true, SLOT_B));
        EXPECT_EQ(slot_swap_request.load(), 0);
        EXPECT_EQ(line_at(0), "B EQUALIZER");
    }
}

}  // namespace
