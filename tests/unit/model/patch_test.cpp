// Patch start values and the setters whose derived values follow them.
#include <gtest/gtest.h>

#include <memory>

#include "model/patch.h"

namespace {

// Builds a fresh PresetParams so its member defaults are checked. The shared globals are read as
// they stand: slot A is active with B as the other slot, the effective crossfade is full, and
// bypass_flag returns the address of bypass_a or bypass_b rather than a copy.
TEST(Patch, StartValues) {
    auto p = std::make_unique<PresetParams>();
    EXPECT_EQ(p->dry.load(), 0.0f);
    EXPECT_EQ(p->xfade.load(), 0.0f);
    EXPECT_EQ(p->dry_mode.load(), DRY_MIX);
    for (const SlotParams& s : p->slot) {
        EXPECT_EQ(s.release.load(), 1.0f);
        EXPECT_EQ(s.wet.load(), 1.0f);
        EXPECT_EQ(s.wet_eff.load(), 1.0f);
        EXPECT_EQ(s.width.load(), 1.0f);
        EXPECT_EQ(s.width_sq.load(), 1.0f);
        EXPECT_EQ(s.slew.load(), 0.2f);
        EXPECT_EQ(s.pitch_eff.load(), 0.0f);
        EXPECT_EQ(s.attack.load(), 0.0f);
    }
    EXPECT_EQ(p->eq[SLOT_B].band[0].type.load(), EQ_HIGHPASS);
    EXPECT_EQ(p->eq[SLOT_B].band[0].freq_knob.load(), 0.0);
    EXPECT_EQ(p->eq[SLOT_B].band[4].type.load(), EQ_HIGHSHELF);
    EXPECT_EQ(active_slot.load(), SLOT_A);
    EXPECT_EQ(other_slot.load(), SLOT_B);
    EXPECT_EQ(xfade_eff.load(), 1.0f);
    EXPECT_EQ(&bypass_flag(SLOT_A), &bypass_a);
    EXPECT_EQ(&bypass_flag(SLOT_B), &bypass_b);
}

// Both setters derive width_sq by clamping width + width_mod to 0..2 and squaring the result. For
// example, 1.5 + 0.75 = 2.25 clamps to 2 and squares to 4, and 0.2 - 0.5 = -0.3 clamps to 0.
TEST(Patch, WidthIsClampedToZeroToTwoBeforeSquaring) {
    struct Case {
        float width, mod, width_sq;
    } cases[] = {
        {3.0f, 0.0f, 4.0f},  {-1.0f, 0.0f, 0.0f},  {0.5f, 0.0f, 0.25f},
        {1.5f, 0.75f, 4.0f}, {1.0f, -0.5f, 0.25f}, {0.2f, -0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        // Each case runs through both setters, with the other term stored first each time. The raw
        // width or mod they are given must be stored unclamped.
        SlotParams by_width, by_mod;
        by_width.width_mod.store(c.mod);
        set_width(by_width, c.width);
        EXPECT_FLOAT_EQ(by_width.width_sq.load(), c.width_sq) << c.width << " + " << c.mod;
        EXPECT_EQ(by_width.width.load(), c.width);
        by_mod.width.store(c.width);
        set_width_mod(by_mod, c.mod);
        EXPECT_FLOAT_EQ(by_mod.width_sq.load(), c.width_sq) << c.width << " + " << c.mod;
        EXPECT_EQ(by_mod.width_mod.load(), c.mod);
    }
}

// pitch_eff is pitch + pitch_mod clamped to -1..1 and then doubled. So 0.7 + 0.6 clamps to 1 and
// gives 2, -0.3 + 0.1 gives -0.4, and 1.0 - 2.5 clamps to -1 and gives -2.
TEST(Patch, PitchIsClampedToPlusMinusOneThenDoubled) {
    struct Case {
        float pitch, mod, pitch_eff;
    } cases[] = {
        {0.7f, 0.6f, 2.0f},   {-0.8f, -0.5f, -2.0f}, {0.25f, 0.0f, 0.5f},
        {-0.3f, 0.1f, -0.4f}, {1.0f, -2.5f, -2.0f},
    };
    for (const Case& c : cases) {
        SlotParams by_pitch, by_mod;
        by_pitch.pitch_mod.store(c.mod);
        set_pitch(by_pitch, c.pitch);
        EXPECT_FLOAT_EQ(by_pitch.pitch_eff.load(), c.pitch_eff) << c.pitch << " + " << c.mod;
        EXPECT_EQ(by_pitch.pitch.load(), c.pitch);
        by_mod.pitch.store(c.pitch);
        set_pitch_mod(by_mod, c.mod);
        EXPECT_FLOAT_EQ(by_mod.pitch_eff.load(), c.pitch_eff) << c.pitch << " + " << c.mod;
        EXPECT_EQ(by_mod.pitch_mod.load(), c.mod);
    }
}

}  // namespace
