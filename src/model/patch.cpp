// Start values of the patch and the engine state, and the setters whose derived values follow them.
#include "model/patch.h"

#include <algorithm>

PresetParams preset_params;

std::atomic<int> active_slot{SLOT_A};
std::atomic<int> other_slot{SLOT_B};
std::atomic<uint8_t> slot_swap_request{0};
// Both slots start bypassed, with 1 in each flag, and b_enabled starts set so that slot B's
// convolvers run.
std::atomic<uint8_t> bypass_a{1};
std::atomic<uint8_t> bypass_b{1};
std::atomic<uint8_t> b_enabled{1};
std::atomic<float> input_level{1.0f};
std::atomic<float> input_level_eff{1.0f};
std::atomic<float> xfade_eff{1.0f};
std::atomic<float> global_wet{0.0f};
std::atomic<uint8_t> error_injection{0};
std::atomic<int> aux_dest{0};
std::atomic<int> cv_map{0};
std::atomic<float> envelope{1.0f};
std::atomic<float> gate{1.0f};
std::atomic<uint8_t> output_clip{0};
std::atomic<uint8_t> limiter_active{0};
std::atomic<uint8_t> recording{0};
std::atomic<uint8_t> audition{0};
std::atomic<uint8_t> recording_pending{0};
std::atomic<uint32_t> slot_swaps{0};
std::atomic<uint32_t> patch_loads{0};
std::atomic<uint32_t> input_activity{0};
std::atomic<uint8_t> quit_requested{0};

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

// Clamps the sum of width and modulation to 0..2, then squares it, which keeps width_sq in 0..4.
// For example, w 1.5 with m 0.8 gives 2.3, clamped to 2, so 4. And w 0.5 with m -0.7 gives -0.2,
// clamped to 0, so 0.
float width_squared(float w, float m) {
    const float c = std::clamp(w + m, 0.0f, 2.0f);
    return c * c;
}

// Clamps p + m to -1..1, then doubles it. For example, p 0.6 with m 0.7 gives 1.3, clamped to 1,
// so pitch_eff is 2.0.
float pitch_effective(float p, float m) {
    return 2.0f * std::max(std::min(p + m, 1.0f), -1.0f);
}

}  // namespace

// preset_params' two equalisers are built with the default bank before main runs.
EqParams::EqParams() {
    eq_params_reset(*this);
}

void eq_params_set(EqBandParams& band, int type, double freq_knob, double res_knob, double gain_knob) {
    band.freq_knob.store(freq_knob, RELAXED);
    band.res_knob.store(res_knob, RELAXED);
    band.gain_knob.store(gain_knob, RELAXED);
    // These are four separate relaxed stores, so another thread can read a band midway through
    // this call, for example with the new knobs and the old type.
    band.type.store(type, RELAXED);
}

void eq_params_reset_band(EqParams& eq, int index) {
    // An index outside 0..EQ_BANDS-1 is ignored, so EQ_DEFAULTS is never read past its five
    // entries.
    if (index < 0 || index >= EQ_BANDS) return;
    const EqBandDefault& d = EQ_DEFAULTS[index];
    eq_params_set(eq.band[index], d.type, d.freq_knob, d.res_knob, d.gain_knob);
}

void eq_params_reset(EqParams& eq) {
    for (int i = 0; i < EQ_BANDS; ++i)
        eq_params_reset_band(eq, i);
}

std::atomic<uint8_t>& bypass_flag(int slot) {
    // Any value other than SLOT_B, including an invalid one, selects bypass_a.
    return slot == SLOT_B ? bypass_b : bypass_a;
}

void set_width(SlotParams& slot, float w) {
    slot.width.store(w, RELAXED);
    // The new width is stored first, then width_sq is recomputed from it and from the width_mod
    // last stored. set_width_mod does the same from the other side, so whichever of the two runs
    // last leaves width_sq matching both fields.
    slot.width_sq.store(width_squared(w, slot.width_mod.load(RELAXED)), RELAXED);
}

void set_width_mod(SlotParams& slot, float m) {
    slot.width_mod.store(m, RELAXED);
    slot.width_sq.store(width_squared(slot.width.load(RELAXED), m), RELAXED);
}

void set_pitch(SlotParams& slot, float p) {
    slot.pitch.store(p, RELAXED);
    slot.pitch_eff.store(pitch_effective(p, slot.pitch_mod.load(RELAXED)), RELAXED);
}

void set_pitch_mod(SlotParams& slot, float m) {
    slot.pitch_mod.store(m, RELAXED);
    slot.pitch_eff.store(pitch_effective(slot.pitch.load(RELAXED), m), RELAXED);
}
