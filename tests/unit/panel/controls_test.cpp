// Pots and the expression pedal to patch parameters: reading correction, control laws and texts, the
// shift and EQ-editor layers, pickup, expression modulation, and readings while other threads read.
#include "panel/controls.h"

#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/actions.h"
#include "model/patch.h"
#include "model/screens.h"
#include "model/slot_view.h"
#include "model/status.h"
#include "panel/shift_state.h"
#include "ui/screens.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

// Filled by the capture-free lambda that take_actions hands to actions_run.
std::vector<Action> posted;

// The actions the controls posted to the main thread since the last call.
std::vector<Action> take_actions() {
    posted.clear();
    actions_run([](const Action& a) { posted.push_back(a); });
    return posted;
}

// User inputs counted since the last call.
uint32_t activity_seen = 0;
// Unsigned subtraction keeps the count right across a counter wrap: with seen at 0xFFFFFFFF and
// now at 2, the result is 3.
uint32_t new_activity() {
    const uint32_t now = input_activity.load();
    const uint32_t n = now - activity_seen;
    activity_seen = now;
    return n;
}

// The raw reading that the panel sends for corrected position e of a control; -1 if none gives it.
int raw_for(int control, int e) {
    // The lowest matching raw wins, so a position that several raws correct to is reached from its
    // bottom. For example, raws 0 and 4 both give 0 on the position pot.
    for (int raw = 0; raw < 4200; ++raw)
        if (correct_reading(control, raw) == e) return raw;
    return -1;
}

// Every text pushed since the last call, oldest first.
std::vector<std::string> texts() {
    std::vector<std::string> out;
    char text[STATUS_TEXT_BYTES];
    while (status_pop(text, sizeof text))
        out.emplace_back(text);
    return out;
}

// Drains the ring and keeps only the newest text. An empty result stands for no text pushed, which
// the tests use to assert that nothing was shown.
std::string last_text() {
    std::vector<std::string> all = texts();
    return all.empty() ? "" : all.back();
}

// Each mod is cleared before its base setter runs, so the last setter derives pitch_eff = 0 and
// width_sq = 1 from zeroed terms.
void reset_slot(SlotParams& s) {
    s.predelay.store(0.0f, RELAXED);
    s.pos.store(0.0f, RELAXED);
    s.pos_eff.store(0.0f, RELAXED);
    s.attack.store(0.0f, RELAXED);
    s.release.store(1.0f, RELAXED);
    s.wet.store(1.0f, RELAXED);
    s.wet_eff.store(1.0f, RELAXED);
    s.hpf.store(0.0f, RELAXED);
    s.slew.store(0.2f, RELAXED);
    set_pitch_mod(s, 0.0f);
    set_pitch(s, 0.0f);
    set_width_mod(s, 0.0f);
    set_width(s, 1.0f);
}

class Controls : public ::testing::Test {
  protected:
    // The controls write the global preset_params and read shared panel state, so each test starts
    // from these values. Pickups are off so every reading is applied, the crossfade is 0.5 and
    // slot A is active.
    void SetUp() override {
        screen_id.store(SCREEN_MAIN);
        recording.store(0);
        eq_selected_band.store(0);
        take_actions();
        new_activity();
        controls_reset();
        controls_set_pickups(false);
        aux_dest.store(0, RELAXED);
        cv_map.store(0, RELAXED);
        panel_shift.store(0, RELAXED);
        preset_params.dry.store(0.0f, RELAXED);
        preset_params.xfade.store(0.5f, RELAXED);
        preset_params.dry_mode.store(DRY_MIX, RELAXED);
        preset_params.exp_map.store(0, RELAXED);
        preset_params.exp_dest.store(0, RELAXED);
        reset_slot(preset_params.slot[SLOT_A]);
        reset_slot(preset_params.slot[SLOT_B]);
        active_slot.store(SLOT_A, RELAXED);
        input_level.store(1.0f, RELAXED);
        input_level_eff.store(1.0f, RELAXED);
        xfade_eff.store(0.5f, RELAXED);
        // Slot A's response length is shared with other tests, so it is saved here and restored in
        // TearDown.
        saved_seconds = slot_views[SLOT_A].ir_seconds.load(RELAXED);
        slot_views[SLOT_A].ir_seconds.store(2.0f,
                                            RELAXED);  // a 2 s response, for the attack and release texts
        // Drains earlier texts so last_text sees only this test's.
        texts();
    }
    // Undoes what tests change (screen, recording flag, EQ row, shift and control state) and
    // drains actions and texts so none leak into the next test.
    void TearDown() override {
        slot_views[SLOT_A].ir_seconds.store(saved_seconds, RELAXED);
        screen_id.store(SCREEN_MAIN);
        recording.store(0);
        eq_selected_band.store(0);
        take_actions();
        panel_shift.store(0, RELAXED);
        controls_reset();
        texts();
    }

    // Moves a pot so that its control reads e.
    void turn(int pot, int e) {
        // The pot is remapped first because the screen, EQ row and shift decide which control it
        // drives, and each control has its own reading correction.
        const int raw = raw_for(remap_control(pot), e);
        ASSERT_GE(raw, 0) << "no raw reading gives " << e;
        pot_changed(pot, raw);
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i)
            controls_tick();
    }

    // Slots A and B of the global patch; tests compare their fields directly.
    SlotParams& a = preset_params.slot[SLOT_A];
    SlotParams& b = preset_params.slot[SLOT_B];
    float saved_seconds = 0.0f;
};

// Pot readings are stretched so that raws 4 and 4090 reach 0 and 4095, 2048 stays fixed and 3000
// reads 3011. Controls 16, 17 and 19 stretch less (3000 reads 3002, 4090 reads 4094). Raws outside
// 0..4095, such as 9000 or -50, clamp.
TEST_F(Controls, ReadingCorrectionStretchesThePotsButNotTheCvInputs) {
    struct Case {
        int control, raw, e;
    } cases[] = {
        {CTL_POS, 4, 0},       {CTL_POS, 4090, 4095}, {CTL_POS, 0, 0},
        {CTL_POS, 2048, 2048}, {CTL_POS, 3000, 3011}, {CTL_HPF, 3000, 3011},
        {17, 3000, 3002},      {17, 4090, 4094},      {16, 4, 0},
        {19, 9000, 4095},      {CTL_POS, -50, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(correct_reading(c.control, c.raw), c.e) << "control " << c.control << " raw " << c.raw;
}

// The high-pass knob is the main thread's: the pot posts it.
bool hpf_posted(double knob) {
    // Exact comparison works because the cases post only the ends of travel, 0.0 and 1.0.
    const std::vector<Action> actions = take_actions();
    return actions.size() == 1 && actions[0].kind == ACTION_SET_HPF && actions[0].slot == SLOT_A &&
           actions[0].value == knob;
}

// Predelay reaches an eighth of its 2000 ms top at half travel, and the crossfade holds exactly
// 0.5 for readings 1884 to 2211. Wet is 0.12509 (-18 dB) at 2048 and bottoms out at -99 dB, and
// width lands exactly on 1.0 at 2048. With shift, pots 0, 2, 4, 5 and 6 become high-pass, slew,
// dry, attack and pitch.
TEST_F(Controls, EachControlAppliesItsLawAndShowsItsText) {
    struct Case {
        bool shift;
        int pot;
        int e;
        const char* text;
        std::function<bool()> applied;
    } cases[] = {
        {false, 0, 2048, "PREDELAY 250 ms", [&] { return a.predelay > 250.0f && a.predelay < 250.5f; }},
        {false, 0, 4095, "PREDELAY 2000 ms", [&] { return a.predelay == 2000.0f; }},
        {false, 2, 1884, "XFADE 0.500", [&] { return preset_params.xfade == 0.5f && xfade_eff == 0.5f; }},
        {false, 2, 2211, "XFADE 0.500", [&] { return preset_params.xfade == 0.5f && xfade_eff == 0.5f; }},
        {false, 2, 1883, "XFADE 0.500", [&] { return preset_params.xfade < 0.5f; }},
        {false, 2, 2212, "XFADE 0.500", [&] { return preset_params.xfade > 0.5f; }},
        {false, 2, 0, "XFADE 0.000", [&] { return xfade_eff < 0.001f; }},
        {false, 3, 3071, "POS 0.750", [&] { return a.pos == a.pos_eff && fabsf(a.pos - 0.75f) < 1e-3f; }},
        {false, 4, 0, "WET -99.0 dB",
         [&] { return a.wet == 0.0f && a.wet_eff == 0.0f && global_wet == 0.0f; }},
        {false, 4, 2048, "WET -18.0 dB",
         [&] { return fabsf(a.wet - 0.12509f) < 1e-4f && global_wet == a.wet; }},
        {false, 4, 4095, "WET +0.0 dB", [&] { return a.wet == 1.0f && a.wet_eff == 1.0f; }},
        {false, 5, 4095, "RELEASE 20.000s", [&] { return a.release == 1.0f; }},
        {false, 5, 2048, "RELEASE 2.502s", [&] { return fabsf(a.release - 0.5001f) < 1e-3f; }},
        {false, 6, 4095, "WIDTH 2.000", [&] { return a.width > 1.999f && a.width_sq == a.width * a.width; }},
        {false, 6, 2048, "WIDTH 1.000", [&] { return a.width == 1.0f; }},
        {false, 6, 0, "WIDTH 0.000", [&] { return a.width < 0.001f; }},
        {true, 0, 4095, "    HPF 20000 Hz", [&] { return hpf_posted(1.0); }},
        {true, 0, 0, "    HPF    20 Hz", [&] { return hpf_posted(0.0); }},
        {true, 2, 0, "SLEW 0.001 s", [&] { return a.slew == 0.001f; }},
        {true, 2, 4095, "SLEW 1.000 s", [&] { return a.slew == 1.0f; }},
        {true, 4, 4095, "DRY +0.0 dB", [&] { return preset_params.dry == 1.0f && a.wet == 1.0f; }},
        {true, 5, 4095, "ATTACK 2.000s", [&] { return a.attack == 1.0f; }},
        {true, 6, 0, "PITCH -1.000", [&] { return a.pitch < -0.999f && a.pitch_eff < -1.99f; }},
        {true, 6, 2048, "PITCH 0.000", [&] { return a.pitch == 0.0f && a.pitch_eff == 0.0f; }},
    };
    // Cases run in order on the same slot without a reset. A check such as the dry case's wet ==
    // 1.0 therefore relies on the earlier WET +0.0 dB case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " from pot " + std::to_string(c.pot) + " at " +
                     std::to_string(c.e));
        panel_shift.store(c.shift ? 1 : 0, RELAXED);
        turn(c.pot, c.e);
        EXPECT_EQ(last_text(), c.text);
        EXPECT_TRUE(c.applied());
    }
    EXPECT_EQ(b.wet, 1.0f) << "slot B is not the active slot";
    EXPECT_EQ(b.predelay, 0.0f);
}

// With slot B active, the same pots write B's wet and position and leave slot A at its reset
// values.
TEST_F(Controls, ControlsActOnTheActiveSlot) {
    active_slot.store(SLOT_B, RELAXED);
    turn(4, 0);
    turn(3, 3071);
    EXPECT_EQ(b.wet, 0.0f);
    EXPECT_NEAR(b.pos, 0.75f, 1e-3f);
    EXPECT_EQ(a.wet, 1.0f);
    EXPECT_EQ(a.pos, 0.0f);
}

// With shift on screen 0, pots 0, 2, 4, 5 and 6 move to controls 34, 35, 38, 37 and 36, while pots
// 1 and 3 keep theirs. On screen 7 at row 2, pots 0, 3 and 5 go to 41 to 43. On screen 8 at row 4
// with shift, the EQ layer wins for pot 0 while pot 4 still takes shift's 38. Row 5 gets no EQ
// layer.
TEST_F(Controls, RemapAppliesTheEqEditorThenTheShiftLayer) {
    struct Case {
        int screen, row;
        bool shift;
        int pot, control;
    } cases[] = {
        {0, 0, false, 0, 0}, {0, 0, false, 4, 4},  {0, 0, true, 0, 34},  {0, 0, true, 2, 35},
        {0, 0, true, 4, 38}, {0, 0, true, 5, 37},  {0, 0, true, 6, 36},  {0, 0, true, 3, 3},
        {0, 0, true, 1, 1},  {7, 2, false, 0, 41}, {7, 2, false, 3, 42}, {7, 2, false, 5, 43},
        {7, 2, false, 4, 4}, {8, 4, true, 0, 41},  {8, 4, true, 4, 38},  {8, 5, false, 0, 0},
        {8, 5, true, 0, 34}, {3, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        screen_id.store(c.screen);
        eq_selected_band.store(c.row);
        panel_shift.store(c.shift ? 1 : 0, RELAXED);
        EXPECT_EQ(remap_control(c.pot), c.control)
            << "screen " << c.screen << " row " << c.row << " shift " << c.shift << " pot " << c.pot;
    }
}

// On the EQ editor the predelay pot posts a frequency action at 1.0 and pot 5 posts a Q action at
// 0.0, both for the main thread. Neither writes predelay or release.
TEST_F(Controls, OnTheEqEditorThePredelayPotEditsTheEqualiser) {
    screen_id.store(SCREEN_EQ_A);
    eq_selected_band.store(1);
    turn(0, 4095);
    turn(5, 0);
    const std::vector<Action> actions = take_actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].kind, ACTION_EQ_CONTROL);
    EXPECT_EQ(actions[0].index, EQ_CONTROL_FREQ);
    EXPECT_EQ(actions[0].value, 1.0);
    EXPECT_EQ(actions[1].index, EQ_CONTROL_Q);
    EXPECT_EQ(actions[1].value, 0.0);
    EXPECT_EQ(a.predelay, 0.0f);
    EXPECT_EQ(a.release, 1.0f);
}

// Outside DRY_MIX the shifted wet pot neither moves the dry level nor pushes a text. In every mode
// the wet level stays 1.0.
TEST_F(Controls, ShiftWithPotFourSetsTheDryLevelOnlyWhileMixing) {
    for (int mode : {DRY_MIX, DRY_DIRECT, DRY_KILL}) {
        SCOPED_TRACE(mode);
        preset_params.dry_mode.store(mode, RELAXED);
        preset_params.dry.store(0.25f, RELAXED);
        panel_shift.store(1, RELAXED);
        turn(4, 4095);
        EXPECT_EQ(preset_params.dry, mode == DRY_MIX ? 1.0f : 0.25f);
        EXPECT_EQ(last_text(), mode == DRY_MIX ? "DRY +0.0 dB" : "");
        EXPECT_EQ(a.wet, 1.0f);
        EXPECT_EQ(a.wet_eff, 1.0f);
    }
}

// Both blocked readings leave wet, the activity count and the display level alone; only the third
// reading, on the main screen, counts.
TEST_F(Controls, ReadingsAreIgnoredWhileRecordingAndOnTheNamingScreen) {
    recording.store(1);
    turn(4, 0);
    recording.store(0);
    screen_id.store(SCREEN_NAMING);
    turn(4, 0);
    EXPECT_EQ(a.wet, 1.0f);
    EXPECT_EQ(new_activity(), 0u);
    EXPECT_EQ(pot_activity().display_level, 0.0f);
    screen_id.store(SCREEN_MAIN);
    turn(4, 0);
    EXPECT_EQ(a.wet, 0.0f);
    EXPECT_EQ(new_activity(), 1u);
}

// CV input 17 has no action: it logs a warning to stdout and leaves activity, the display and
// pickup levels and the marker untouched.
TEST_F(Controls, UnhandledCvInputWarnsWithoutCountingAsActivity) {
    testing::internal::CaptureStdout();
    pot_changed(17, 2000);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[ORVO WARN]"), std::string::npos) << log;
    EXPECT_NE(log.find("unhandled pot/cv [17]"), std::string::npos) << log;
    EXPECT_EQ(new_activity(), 0u);
    PotActivity activity = pot_activity();
    EXPECT_EQ(activity.display_level, 0.0f);
    EXPECT_EQ(activity.pickup_level, 0.0f);
    EXPECT_FALSE(activity.marker);

    // A pot without an action warns too, but it is a hand on the panel.
    testing::internal::CaptureStdout();
    pot_changed(7, 2000);
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("unhandled pot/cv [7]"), std::string::npos) << log;
    EXPECT_EQ(new_activity(), 1u);
    EXPECT_EQ(pot_activity().display_level, 1.0f);
}

TEST_F(Controls, PickupIgnoresAPotUntilItMeetsTheStoredPosition) {
    turn(3, 3000);  // pickups off: every reading counts and becomes the stored position
    EXPECT_EQ(stored_position(CTL_POS), 3000);
    texts();
    // The 100 ticks let the follow period from the 3000 reading run out, so once pickups are on
    // the pot must meet the stored position again.
    ticks(100);
    controls_set_pickups(true);

    // 2000 is 1000 away from the stored 3000, outside the 50-position window. The position
    // therefore keeps 3000/4095 while pot_position still tracks the hand.
    turn(3, 2000);
    EXPECT_NEAR(a.pos, 3000.0f / 4095.0f, 1e-6f) << "far from the stored position: ignored";
    EXPECT_EQ(last_text(), "");
    EXPECT_EQ(pot_position(CTL_POS), 2000);
    PotActivity activity = pot_activity();
    EXPECT_EQ(activity.display_level, 1.0f) << "the display still shows the pot moving";
    EXPECT_EQ(activity.pickup_level, 0.0f);
    EXPECT_TRUE(activity.marker);
    EXPECT_EQ(activity.marker_position, 73);
    // The display level falls from 1.0 to 0.6 over 40 ticks, 0.01 per tick.
    ticks(40);
    EXPECT_FLOAT_EQ(pot_activity().display_level, 0.6f);

    // 2960 is 40 below the stored 3000, inside the window, so the pot is caught: its text shows
    // and the marker goes away.
    turn(3, 2960);
    EXPECT_NEAR(a.pos, 2960.0f / 4095.0f, 1e-6f);
    EXPECT_EQ(last_text(), "POS 0.723");
    activity = pot_activity();
    EXPECT_EQ(activity.pickup_level, 1.0f);
    EXPECT_FALSE(activity.marker);

    // After 99 ticks the pot is still within 100 ticks of its last accepted reading, so even a far
    // reading is followed.
    ticks(99);
    turn(3, 1000);  // caught: it follows the hand for 100 ticks after each accepted reading
    EXPECT_NEAR(a.pos, 1000.0f / 4095.0f, 1e-6f);
    ticks(100);
    turn(3, 2000);
    EXPECT_NEAR(a.pos, 1000.0f / 4095.0f, 1e-6f) << "let go, then far away: ignored again";
}

// The window is 50 positions each side of the stored one. At 0.75 (stored 3071), 3021 is caught
// and 3122 is not; at the ends, 4045 and 50 are the furthest readings caught.
TEST_F(Controls, PickupWindowIsClippedAtBothEnds) {
    controls_set_pickups(true);
    struct Case {
        float pos;
        int e;
        bool caught;
    } cases[] = {{1.0f, 4045, true}, {1.0f, 4044, false}, {0.0f, 50, true},
                 {0.0f, 51, false},  {0.75f, 3021, true}, {0.75f, 3122, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pos) + " at " + std::to_string(c.e));
        controls_reset();
        a.pos.store(c.pos, RELAXED);
        set_pickup_targets(a);
        // -1 marks an untouched position, so any applied reading shows up as a change.
        a.pos.store(-1.0f, RELAXED);
        turn(3, c.e);
        EXPECT_EQ(a.pos != -1.0f, c.caught);
    }
}

TEST_F(Controls, PickupTargetsFollowTheLoadedPatch) {
    a.attack.store(0.2f, RELAXED);
    a.release.store(0.9f, RELAXED);
    a.predelay.store(54.0f, RELAXED);
    set_width(a, 1.9f);
    a.pos.store(0.75f, RELAXED);
    a.pos_eff.store(0.1f, RELAXED);
    set_pitch_mod(a, 0.25f);
    a.pitch.store(-0.5f, RELAXED);  // the derived value is stale until the targets are set
    a.hpf.store(6860.0f, RELAXED);
    a.slew.store(0.35f, RELAXED);
    a.wet.store(0.001f, RELAXED);
    preset_params.dry.store(0.125f, RELAXED);
    preset_params.xfade.store(0.15f, RELAXED);
    set_pickup_targets(a);
    struct Case {
        int control, target;
    } cases[] = {{CTL_ATTACK, 819}, {CTL_RELEASE, 3685}, {CTL_PREDELAY, 1228}, {CTL_WIDTH, 3890},
                 {CTL_POS, 3071},   {CTL_PITCH, 1023},   {CTL_HPF, 2866},      {CTL_SLEW, 1433},
                 {CTL_WET, 409},    {CTL_DRY, 2047},     {CTL_XFADE, 614}};
    for (const Case& c : cases)
        EXPECT_EQ(stored_position(c.control), c.target) << "control " << c.control;
    // The effective values are the loader's and the modulation's, not the targets'.
    EXPECT_EQ(a.pos_eff, 0.1f);
    // 0.5 is what set_pitch_mod derived from the 0.25 mod while pitch was 0. Neither the raw pitch
    // store nor set_pickup_targets changes it.
    EXPECT_FLOAT_EQ(a.pitch_eff, 0.5f);
}

// The audio thread swaps the slots while the pedal sweeps the position of both: the panel thread catches
// its pots at the new active slot's values at its next tick, and the pedal's modulation stays.
TEST_F(Controls, SlotSwapDuringAPedalSweepKeepsTheModulation) {
    // exp_map 3 drives both slots; in the other tests, 1 drives only slot A and 2 only slot B.
    preset_params.exp_map.store(3, RELAXED);
    preset_params.exp_dest.store(EXP_POS, RELAXED);
    a.pos.store(0.2f, RELAXED);
    b.pos.store(0.4f, RELAXED);
    // Six rising pedal readings build up the smoothed position term that both slots carry.
    for (int i = 0; i < 6; ++i)
        turn(1, 2048 + 300 * i);
    const float mod = exp_pos_mod;
    ASSERT_GT(mod, 0.05f);
    ASSERT_NEAR(b.pos_eff, 0.4f + mod, 1e-6f);

    active_slot.store(SLOT_B, RELAXED);
    other_slot.store(SLOT_A, RELAXED);
    // The next tick reacts to the bumped swap counter by taking the stored position for POS from
    // slot B: 0.4 × 4095 truncated to 1638.
    slot_swaps.fetch_add(1);
    controls_tick();
    EXPECT_EQ(stored_position(CTL_POS), static_cast<int>(0.4 * 4095.0));
    EXPECT_NEAR(b.pos_eff, 0.4f + mod, 1e-6f);
    EXPECT_NEAR(a.pos_eff, 0.2f + mod, 1e-6f);
    turn(1, 4095);  // the sweep goes on from where it was
    EXPECT_GT(exp_pos_mod, mod);
    // B's position is clamped to 1.0 once the larger term is added.
    EXPECT_NEAR(b.pos_eff, std::min(1.0f, 0.4f + exp_pos_mod), 1e-6f);
    active_slot.store(SLOT_A, RELAXED);
    other_slot.store(SLOT_B, RELAXED);
}

// exp_map 0 maps the pedal to no slot, so it changes neither wet level and pushes no text.
TEST_F(Controls, ExpressionPedalDoesNothingWithoutSlots) {
    preset_params.exp_dest.store(EXP_WET, RELAXED);
    turn(1, 0);
    EXPECT_EQ(a.wet_eff, 1.0f);
    EXPECT_EQ(b.wet_eff, 1.0f);
    EXPECT_EQ(last_text(), "");
}

TEST_F(Controls, ExpressionPedalModulatesTheWetLevelOfItsSlots) {
    preset_params.exp_map.store(1, RELAXED);
    preset_params.exp_dest.store(EXP_WET, RELAXED);
    a.wet.store(0.5f, RELAXED);
    b.wet.store(0.5f, RELAXED);
    turn(1, 3071);  // half way up: +0.5 cubed
    // 3071 is three quarters of travel, which is +0.5 on the pedal's -1..1 scale. 0.5 cubed is
    // 0.125, so wet_eff is 0.5 + 0.125 = 0.625.
    EXPECT_FLOAT_EQ(a.wet_eff, 0.625f);
    EXPECT_EQ(last_text(), "WETMOD 0.125");
    turn(1, 0);
    // At 0 the term is -1, and 0.5 - 1 clamps to 0.
    EXPECT_EQ(a.wet_eff, 0.0f);
    EXPECT_EQ(last_text(), "WETMOD -1.000");
    EXPECT_EQ(b.wet_eff, 0.5f) << "slot B is not mapped: its own wet level";
    turn(4, 4095);  // the wet pot keeps the pedal's term
    EXPECT_EQ(a.wet, 1.0f);
    // The pot sets wet to 1.0, and the effective level is 1.0 plus the -1 pedal term.
    EXPECT_NEAR(a.wet_eff, 1.0f + exp_wet_mod, 1e-6f);
}

// The crossfade term is linear: 3071 gives +0.5, not the cubed 0.125 of the wet case, so xfade_eff
// is 0.25 + 0.5 = 0.75. A 0.5 crossfade from the pot then gives 1.0.
TEST_F(Controls, ExpressionPedalModulatesTheCrossfade) {
    preset_params.exp_map.store(2, RELAXED);
    preset_params.exp_dest.store(EXP_XFADE, RELAXED);
    preset_params.xfade.store(0.25f, RELAXED);
    turn(1, 3071);
    EXPECT_FLOAT_EQ(xfade_eff, 0.75f);
    EXPECT_EQ(last_text(), "XFADEMOD 0.500");
    turn(2, 2048);  // the crossfade pot keeps the pedal's term
    EXPECT_EQ(preset_params.xfade, 0.5f);
    EXPECT_EQ(xfade_eff, 1.0f);
}

TEST_F(Controls, ExpressionPedalMovesThePositionSmoothlyAndIgnoresSmallSteps) {
    preset_params.exp_map.store(2, RELAXED);
    preset_params.exp_dest.store(EXP_POS, RELAXED);
    for (SlotParams* s : {&a, &b}) {
        s->pos.store(0.2f, RELAXED);
        s->pos_eff.store(0.2f, RELAXED);
    }
    turn(1, 4095);  // three averaging stages from rest: an eighth of the way
    EXPECT_NEAR(exp_pos_mod, 0.120f, 1e-4f);
    // After one reading the smoothed term is 0.120, so B's position is 0.2 + 0.12, and unmapped
    // slot A keeps 0.2.
    EXPECT_NEAR(b.pos_eff, 0.320f, 1e-4f);
    EXPECT_EQ(a.pos_eff, 0.2f) << "slot A is not mapped";
    EXPECT_EQ(last_text(), "POSMOD 0.120");
    for (int i = 0; i < 30; ++i)
        turn(1, 4095);
    texts();
    turn(1, 4095);
    EXPECT_EQ(last_text(), "") << "settled: the last steps are below the threshold";
    EXPECT_GT(exp_pos_mod, 0.9f);
    EXPECT_LT(exp_pos_mod, 0.995f) << "the fully settled value is never applied";
    // 0.2 plus a term above 0.9 is clamped to 1.0.
    EXPECT_EQ(b.pos_eff, 1.0f);
}

TEST_F(Controls, ExpressionPedalBendsThePitchAndIgnoresJitter) {
    preset_params.exp_map.store(3, RELAXED);
    preset_params.exp_dest.store(EXP_PITCH, RELAXED);
    turn(1, 4095);
    turn(1, 4095);  // the smoothing halves the way each time
    EXPECT_NEAR(a.pitch_mod, 0.5005f, 1e-4f);
    EXPECT_NEAR(b.pitch_mod, 0.5005f, 1e-4f);
    EXPECT_EQ(last_text(), "PITCHMOD 0.500");
    for (int i = 0; i < 20; ++i)
        turn(1, 4095);
    // After 22 readings the term is 1.00012. Pitch 0 + 1.00012 clamps to 1, and pitch_eff doubles
    // it to 2.
    EXPECT_NEAR(a.pitch_mod, 1.00012f, 1e-5f);
    EXPECT_EQ(a.pitch_eff, 2.0f);
    texts();
    // A reading just under full travel is treated as jitter: no text, and the term keeps 1.00012.
    turn(1, 4092);
    EXPECT_EQ(last_text(), "") << "within two steps of the applied value";
    EXPECT_NEAR(b.pitch_mod, 1.00012f, 1e-5f);
}

TEST_F(Controls, ChangingTheDestinationClearsTheModulation) {
    preset_params.exp_map.store(3, RELAXED);
    preset_params.exp_dest.store(EXP_WET, RELAXED);
    a.wet.store(0.5f, RELAXED);
    b.wet.store(0.5f, RELAXED);
    turn(1, 3071);
    ASSERT_FLOAT_EQ(b.wet_eff, 0.625f);
    preset_params.exp_dest.store(EXP_XFADE, RELAXED);
    turn(6, 2048);  // any reading applies the change
    // The switch from wet to crossfade clears the wet term, putting each slot's effective wet back
    // to its own 0.5.
    EXPECT_EQ(exp_wet_mod, 0.0f);
    EXPECT_EQ(a.wet_eff, 0.5f);
    EXPECT_EQ(b.wet_eff, 0.5f);
}

TEST_F(Controls, AuxDestinationChangeClearsTheTermsItNoLongerOwns) {
    preset_params.exp_map.store(3, RELAXED);
    preset_params.exp_dest.store(EXP_PITCH, RELAXED);
    turn(1, 4095);
    turn(1, 4095);
    ASSERT_GT(a.pitch_mod, 0.5f);
    input_level.store(0.7f, RELAXED);
    aux_dest.store(2, RELAXED);
    cv_map.store(0, RELAXED);
    // With aux_dest 2 and cv_map 0, a reading clears the pedal's pitch term and slot A's pitch_mod
    // but keeps slot B's. It also sets input_level_eff to input_level.
    turn(6, 2048);
    EXPECT_EQ(exp_pitch_mod, 0.0f);
    EXPECT_EQ(a.pitch_mod, 0.0f) << "slot A is in the CV map";
    EXPECT_GT(b.pitch_mod, 0.5f) << "slot B is not";
    EXPECT_FLOAT_EQ(input_level_eff, 0.7f);
}

TEST_F(Controls, PositionPotAddsTheModulationOnlyForMappedSlots) {
    preset_params.exp_map.store(3, RELAXED);
    preset_params.exp_dest.store(EXP_POS, RELAXED);
    turn(1, 4095);
    const float mod = exp_pos_mod;
    ASSERT_GT(mod, 0.1f);
    // cv_map 0 and 2 add the pedal term to slot A's position; cv_map 1 does not.
    for (int map : {0, 1, 2}) {
        cv_map.store(map, RELAXED);
        turn(3, 2048);
        const bool covered = map != 1;
        EXPECT_NEAR(a.pos_eff, a.pos + (covered ? mod : 0.0f), 1e-6f) << "cv_map " << map;
    }
}

// The panel thread writes the patch and the control state while the audio thread reads the patch and
// the main loop reads the activity and sets pickup targets.
TEST_F(Controls, PanelThreadWritesWhileOtherThreadsRead) {
    preset_params.exp_map.store(3, RELAXED);
    std::atomic<bool> done{false};
    std::thread panel([&] {
        for (int i = 0; i < 3000; ++i) {
            // Pots 0 to 6 get readings stepping by 37 modulo 4096, each followed by a tick, while
            // the loop below reads.
            pot_changed(i % 7, (i * 37) % 4096);
            controls_tick();
        }
        // Pot 4 at raw 4 corrects to 0, so the last write sets slot A's wet to 0.
        pot_changed(4, 4);
        done.store(true);
    });
    float sum = 0.0f;
    int polls = 0;
    while (!done.load()) {
        sum += a.wet_eff + a.pos_eff + a.pitch_eff + xfade_eff + a.width_sq + preset_params.dry;
        sum += pot_activity().display_level;
        // Bumping the swap counter every 64 polls makes the panel thread's ticks react to swaps
        // while it writes.
        if (++polls % 64 == 0) slot_swaps.fetch_add(1);
        char text[STATUS_TEXT_BYTES];
        status_pop(text, sizeof text);
    }
    panel.join();
    EXPECT_GT(polls, 0);
    // A NaN or infinity from a half-written value would make the sum non-finite.
    EXPECT_TRUE(std::isfinite(sum));
    EXPECT_EQ(a.wet, 0.0f) << "the last reading wins";
}

}  // namespace
