// Start values of the patch and the engine state, and the setters whose derived values follow them.
#include "model/patch.h"

#include <algorithm>

PresetParams preset_params;

std::atomic<int> active_slot{SLOT_A};
std::atomic<int> other_slot{SLOT_B};
std::atomic<uint8_t> slot_swap_request{0};
std::atomic<uint8_t> bypass_a{1};
std::atomic<uint8_t> bypass_b{1};
std::atomic<uint8_t> b_enabled{1};
std::atomic<float> input_level{1.0f};
std::atomic<float> input_level_eff{1.0f};
std::atomic<float> xfade_eff{1.0f};
std::atomic<float> global_wet{0.0f};
std::atomic<uint8_t> error_injection{0};
std::atomic<float> envelope{1.0f};
std::atomic<float> gate{1.0f};
std::atomic<uint8_t> output_clip{0};
std::atomic<uint8_t> limiter_active{0};

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

float width_squared(float w, float m) {
    const float c = std::clamp(w + m, 0.0f, 2.0f);
    return c * c;
}

float pitch_effective(float p, float m) {
    return 2.0f * std::max(std::min(p + m, 1.0f), -1.0f);
}

}  // namespace

std::atomic<uint8_t>& bypass_flag(int slot) {
    return slot == SLOT_B ? bypass_b : bypass_a;
}

void set_width(SlotParams& slot, float w) {
    slot.width.store(w, RELAXED);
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
