// Pots and the expression pedal to patch parameters. Runs on the panel thread and writes the patch with
// single relaxed stores while the audio and compute threads read it.
#include "panel/controls.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "log/log.h"
#include "model/actions.h"
#include "model/screens.h"
#include "model/settings.h"
#include "model/slot_view.h"
#include "model/status.h"
#include "panel/shift_state.h"

// Each term is an offset that the pedal or the aux input adds to a stored parameter. The matching
// effective value is the stored value plus its term, clamped to 0..1; the pitch term is handed to
// set_pitch_mod instead.
std::atomic<float> exp_pos_mod{0.0f};
std::atomic<float> exp_wet_mod{0.0f};
std::atomic<float> exp_xfade_mod{0.0f};
std::atomic<float> exp_pitch_mod{0.0f};
std::atomic<float> aux_input_mod{0.0f};

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
// Full scale of a corrected position; positions run 0..4095 and l = e / 4095.
constexpr int POSITION_MAX = 4095;

// Per control id; the timers run down once per panel tick. The main loop reads them for the display.
std::atomic<int> positions[CONTROL_IDS];
// The position a pot must meet to be caught. Accepted readings update it, and set_pickup_targets
// sets it from the slot.
std::atomic<int> stored[CONTROL_IDS];
// Runs down from CONTROL_TICKS after a reading is accepted. While it is above zero the pot stays
// caught, even if it leaves the window quickly.
std::atomic<int> pickup_timer[CONTROL_IDS];
// Restarted by every reading, accepted or not, so the screen can show a pot that is moving but not
// caught.
std::atomic<int> display_timer[CONTROL_IDS];

// Panel thread only: what was last applied, and the expression pedal's smoothing.
struct Applied {
    int aux_dest = 0;
    int exp_dest = 0;
    int exp_map = 0;
    // Three cascaded half-averages of the pedal value. pos_value is the last filtered value that
    // was applied.
    double pos_filter[3] = {0.0, 0.0, 0.0};
    double pos_value = 0.0;
    // Integer one-pole average of the pedal reading. pitch_value is the last average handed to the
    // slots.
    int pitch_filter = 0;
    int pitch_value = 0;
    // Counter values last acted on; when slot_swaps or patch_loads differ, controls_tick catches
    // the pots again.
    uint32_t slot_swaps = 0;  // the counts last caught up with
    uint32_t patch_loads = 0;
};
Applied applied;

float clamp01(double x) {
    return static_cast<float>(std::clamp(x, 0.0, 1.0));
}

// Level in dB for the texts; silence reads -99.
double level_db(double x) {
    // Natural log scaled by 8.65617: x = 1 gives 0, and x = 0 gives -inf, which falls below the
    // threshold and reads -99.
    const double l = log(x);
    return l < -11.436929 ? -99.0 : l * 8.65617;
}

bool is_cv(int control) {
    return control >= CTL_CV_FIRST && control <= CTL_CV_LAST;
}

// The pedal and the CV inputs move modulation, and the EQ editor keeps its own pickup.
bool has_pickup(int control) {
    return control != CTL_EXPRESSION && !is_cv(control) && !(control >= CTL_EQ_FREQ && control <= CTL_EQ_Q);
}

bool in_window(int target, int e) {
    // Window of ±PICKUP_WINDOW, clipped at the ends. Target 20 gives 0..70; any target of 4045 or
    // more reaches 4095.
    const int low = std::max(0, target - PICKUP_WINDOW);
    const int high = target >= POSITION_MAX - PICKUP_WINDOW ? POSITION_MAX : target + PICKUP_WINDOW;
    return e >= low && e <= high;
}

int screen() {
    return screen_id.load(RELAXED);
}

// Display values of a slot's rendering, seconds: the attack ramp and the decay, as the screen draws them.
float fade_seconds(const SlotParams& s, int slot) {
    const float a = s.attack.load(RELAXED);
    // Cubic law: attack 0.5 with a 2 s sample gives 0.125 × 2 = 0.25 s.
    return a * a * a * slot_views[slot].ir_seconds.load(RELAXED);
}

float decay_seconds(const SlotParams& s, int slot) {
    const float r = s.release.load(RELAXED);
    // Release 0.5 with a 2 s sample gives 10 × 0.125 × 2 = 2.5 s.
    return 10.0f * r * r * r * slot_views[slot].ir_seconds.load(RELAXED);
}

SlotParams& slot_params(int slot) {
    return preset_params.slot[slot];
}

// exp_map: bit 0 slot A, bit 1 slot B.
bool exp_map_covers(int map, int slot) {
    return (map & (slot == SLOT_A ? 1 : 2)) != 0;
}

// cv_map: 0 slot A, 1 slot B, 2 both.
bool cv_map_covers(int map, int slot) {
    return map == 2 || map == slot;
}

void apply_aux_dest() {
    const int dest = aux_dest.load(RELAXED);
    // Runs only when aux_dest has changed. Each known destination keeps its own term and zeroes
    // the other two; a value other than 0, 1 or 2 zeroes nothing.
    if (dest == applied.aux_dest) return;
    if (dest == 1) {
        aux_input_mod.store(0.0f, RELAXED);
        exp_wet_mod.store(0.0f, RELAXED);
    } else if (dest == 2) {
        exp_pitch_mod.store(0.0f, RELAXED);
        exp_wet_mod.store(0.0f, RELAXED);
    } else if (dest == 0) {
        exp_pitch_mod.store(0.0f, RELAXED);
        aux_input_mod.store(0.0f, RELAXED);
    }
    const int map = cv_map.load(RELAXED);
    for (int s : {SLOT_A, SLOT_B})
        if (cv_map_covers(map, s)) set_pitch_mod(slot_params(s), exp_pitch_mod.load(RELAXED));
    input_level_eff.store(clamp01(input_level.load(RELAXED) + aux_input_mod.load(RELAXED)), RELAXED);
    applied.aux_dest = dest;
}

void expression_position(double v, int map) {
    double* f = applied.pos_filter;
    // Each stage moves halfway toward the one before it. A jump from 0 to 1 gives f[2] = 0.125
    // after one reading and 0.34 after two.
    f[0] = (v + f[0]) / 2.0;
    f[1] = (f[0] + f[1]) / 2.0;
    f[2] = (f[1] + f[2]) / 2.0;
    // Small wobbles of the pedal would rebuild the response over and over.
    const bool moved = fabs(f[2] - applied.pos_value) > 0.03 || (f[2] == 0.0 && f[2] != applied.pos_value);
    if (!moved) return;
    const float mod = static_cast<float>(f[2] - 0.005);
    exp_pos_mod.store(mod, RELAXED);
    for (int s : {SLOT_A, SLOT_B}) {
        if (!exp_map_covers(map, s)) continue;
        SlotParams& p = slot_params(s);
        p.pos_eff.store(clamp01(p.pos.load(RELAXED) + mod), RELAXED);
    }
    applied.pos_value = f[2];
    status_printf("POSMOD %1.3f", mod);
}

void expression_pitch(int e, int map) {
    // Halves the new reading and the old average. It settles near e; for example e = 4095 settles
    // at d = 4096.
    const int d = (e + 1) / 2 + applied.pitch_filter / 2;
    applied.pitch_filter = d;
    // The same scale as the pedal value in expression(): d near 0 gives about -1, and d near 4095
    // gives about +1.
    const float mod = static_cast<float>((2.0 * d + 0.5) / POSITION_MAX - 1.0);
    exp_pitch_mod.store(mod, RELAXED);
    // exp_pitch_mod follows every reading, but the slots only take it when the average has moved
    // more than 2 since it was last applied.
    if (abs(d - applied.pitch_value) <= 2) return;
    for (int s : {SLOT_A, SLOT_B})
        if (exp_map_covers(map, s)) set_pitch_mod(slot_params(s), mod);
    applied.pitch_value = d;
    status_printf("PITCHMOD %1.3f", mod);
}

void expression(int e) {
    const int map = preset_params.exp_map.load(RELAXED);
    if (map == 0) return;
    // Maps 0..4095 onto about -1..+1: e = 0 gives -0.99988, and e = 4095 gives 1.00012.
    const double v = (2.0 * e + 0.5) / POSITION_MAX - 1.0;
    switch (preset_params.exp_dest.load(RELAXED)) {
        case EXP_POS:
            expression_position(v, map);
            break;
        case EXP_WET: {
            // The cube keeps the sign and flattens the middle: v = 0.5 gives 0.125.
            const float mod = static_cast<float>(v * v * v);
            exp_wet_mod.store(mod, RELAXED);
            for (int s : {SLOT_A, SLOT_B}) {
                if (!exp_map_covers(map, s)) continue;
                SlotParams& p = slot_params(s);
                p.wet_eff.store(clamp01(p.wet.load(RELAXED) + mod), RELAXED);
            }
            status_printf("WETMOD %1.3f", mod);
            break;
        }
        case EXP_XFADE: {
            const float mod = static_cast<float>(v);
            exp_xfade_mod.store(mod, RELAXED);
            xfade_eff.store(clamp01(preset_params.xfade.load(RELAXED) + mod), RELAXED);
            status_printf("XFADEMOD %1.3f", mod);
            break;
        }
        case EXP_PITCH:
            expression_pitch(e, map);
            break;
        default:
            break;
    }
}

void eq_value(int which, double l) {
    Action a;
    a.kind = ACTION_EQ_CONTROL;
    a.index = which;
    a.value = l;
    action_post(a);
}

// One accepted position e of a control, with its law and its text.
void act(int control, int e) {
    const int slot = active_slot.load(RELAXED);
    SlotParams& s = slot_params(slot);
    // l is the linear position and l3 is its cube; most laws are cubic for finer control at the
    // low end.
    const double l = static_cast<double>(e) / POSITION_MAX;
    const double l3 = l * l * l;
    switch (control) {
        case CTL_PREDELAY: {
            // e = 4095 gives 2000 ms; mid travel (l ≈ 0.5) gives 250 ms. The target is set
            // together with the value.
            const double ms = l3 * 2000.0;
            s.predelay.store(static_cast<float>(ms), RELAXED);
            s.predelay_target.store(static_cast<float>(ms), RELAXED);
            status_printf("PREDELAY %d ms", static_cast<int>(ms));
            break;
        }
        case CTL_HPF: {
            // Band 0's knobs belong to the main thread, where presets and the EQ editor change them too.
            Action a;
            a.kind = ACTION_SET_HPF;
            a.slot = slot;
            a.value = l;
            action_post(a);
            // Only the text is worked out here: full travel reads 20000 Hz, and mid travel reads
            // about 2517 Hz.
            status_printf("    HPF %5d Hz", static_cast<int>(20.0 + l3 * 19980.0));
            break;
        }
        case CTL_XFADE: {
            // Maps the pot to 0..1, with the dead band holding 0.5 around the centre.
            const float xfade = static_cast<float>(0.5 + 0.5 * centre_law(e));
            preset_params.xfade.store(xfade, RELAXED);
            const float eff = clamp01(static_cast<double>(xfade) + exp_xfade_mod.load(RELAXED));
            xfade_eff.store(eff, RELAXED);
            status_printf("XFADE %1.3f", eff);
            break;
        }
        case CTL_SLEW: {
            // The small offset keeps the slew at 0.001 or more at the bottom of the pot.
            const float slew = clamp01(l3 + 0.001);
            s.slew.store(slew, RELAXED);
            status_printf("SLEW %1.3f s", slew);
            break;
        }
        case CTL_POS: {
            const float pos = static_cast<float>(l);
            s.pos.store(pos, RELAXED);
            // The pedal's position term is added only when cv_map covers the active slot;
            // otherwise the effective value is the pot alone.
            const float eff = cv_map_covers(cv_map.load(RELAXED), slot)
                                  ? clamp01(static_cast<double>(pos) + exp_pos_mod.load(RELAXED))
                                  : pos;
            s.pos_eff.store(eff, RELAXED);
            status_printf("POS %1.3f", eff);
            break;
        }
        case CTL_WET: {
            const float wet = static_cast<float>(l3);
            s.wet.store(wet, RELAXED);
            s.wet_eff.store(clamp01(l3 + exp_wet_mod.load(RELAXED)), RELAXED);
            // The active slot's wet value is also copied to global_wet.
            global_wet.store(wet, RELAXED);
            status_printf("WET %+3.1f dB", level_db(l3));
            break;
        }
        case CTL_DRY:
            // The dry level means something only while the unit mixes the dry signal itself.
            if (preset_params.dry_mode.load(RELAXED) != DRY_MIX) break;
            preset_params.dry.store(static_cast<float>(l3), RELAXED);
            status_printf("DRY %+3.1f dB", level_db(l3));
            break;
        case CTL_RELEASE:
            s.release.store(static_cast<float>(l), RELAXED);
            status_printf("RELEASE %2.3fs", decay_seconds(s, slot));
            break;
        case CTL_ATTACK:
            s.attack.store(static_cast<float>(l), RELAXED);
            status_printf("ATTACK %2.3fs", fade_seconds(s, slot));
            break;
        case CTL_WIDTH:
            // The width runs 0..2, with the centre dead band at 1.
            set_width(s, static_cast<float>(1.0 + centre_law(e)));
            status_printf("WIDTH %1.3f", s.width.load(RELAXED));
            break;
        case CTL_PITCH:
            set_pitch(s, static_cast<float>(centre_law(e)));
            status_printf("PITCH %1.3f", s.pitch.load(RELAXED));
            break;
        case CTL_EXPRESSION:
            expression(e);
            break;
        case CTL_EQ_FREQ:
            eq_value(EQ_CONTROL_FREQ, l);
            break;
        case CTL_EQ_GAIN:
            eq_value(EQ_CONTROL_GAIN, l);
            break;
        case CTL_EQ_Q:
            eq_value(EQ_CONTROL_Q, l);
            break;
        default:
            debug_log(LOG_WARN, "unhandled pot/cv [%d]", control);
            break;
    }
}

}  // namespace

void controls_set_pickups(bool on) {
    system_settings.pickups.store(on ? 1 : 0, RELAXED);
}

bool controls_pickups() {
    return system_settings.pickups.load(RELAXED) != 0;
}

int remap_control(int id) {
    const int current = screen();
    if (current == SCREEN_EQ_A || current == SCREEN_EQ_B) {
        const int row = eq_selected_band.load(RELAXED);
        // In the EQ editor, rows up to 4 take pots 0, 3 and 5 for the band's values. This is
        // checked before shift, so these pots ignore shift there.
        if (row <= 4) {
            if (id == 0) return CTL_EQ_FREQ;
            if (id == 3) return CTL_EQ_GAIN;
            if (id == 5) return CTL_EQ_Q;
        }
    }
    if (panel_shift.load(RELAXED) != 0) {
        switch (id) {
            case 0:
                return CTL_HPF;
            case 2:
                return CTL_SLEW;
            case 4:
                return CTL_DRY;
            case 5:
                return CTL_ATTACK;
            case 6:
                return CTL_PITCH;
            default:
                break;
        }
    }
    return id;
}

int correct_reading(int control, int raw) {
    // Removes an offset of 4 and scales slightly: raw 4 gives 0, and raw 4091 gives (4087 ×
    // 1.0019574) + 0.5 ≈ 4095.5, which becomes 4095.
    const double j = (raw - 4) * 1.0019574 + 0.5;
    const int p = std::clamp(static_cast<int>(j), 0, POSITION_MAX);
    if (is_cv(control)) return p;
    // Pots are stretched 1% about the centre, so converted values of 4075 and above reach 4095,
    // and values of about 20 or below reach 0.
    const double e = 2047.5 + (p - 2047.5) * 1.01;
    return std::clamp(static_cast<int>(e), 0, POSITION_MAX);
}

double centre_law(int e) {
    // The dead band is |c| ≤ 0.08, about e = 1884..2211. Outside it the rest is rescaled so e =
    // 4095 gives 0.99974.
    const double c = (e - 2047.5) / 2048.0;
    if (c > 0.08) return (c - 0.08) * 1.0869565;
    if (c < -0.08) return (c + 0.08) * 1.0869565;
    return 0.0;
}

void pot_changed(int id, int raw) {
    // Readings are dropped entirely while recording or on the naming screen; nothing is stored and
    // no timer changes.
    if (recording.load(RELAXED) != 0 || screen() == SCREEN_NAMING) return;
    const int control = remap_control(id);
    if (control < 0 || control >= CONTROL_IDS) {
        debug_log(LOG_WARN, "unhandled pot/cv [%d]", control);
        return;
    }
    // Only real pots count as user activity; CV inputs do not.
    if (!is_cv(control)) input_activity.fetch_add(1, RELAXED);
    const int e = correct_reading(control, raw);
    // The position and display timer are updated before the pickup test, so a pot that is not
    // caught still shows its marker.
    positions[control].store(e, RELAXED);
    display_timer[control].store(CONTROL_TICKS, RELAXED);
    if (has_pickup(control)) {
        // With pickups off, every reading is accepted. With them on, a reading is rejected only
        // when the pot's timer has run out and it lies outside the window.
        if (controls_pickups() && pickup_timer[control].load(RELAXED) <= 0 &&
            !in_window(stored[control].load(RELAXED), e))
            return;
        stored[control].store(e, RELAXED);
        pickup_timer[control].store(CONTROL_TICKS, RELAXED);
    }
    // Any change of aux or pedal destination is settled before the new value is applied. A changed
    // pedal destination or map first clears all modulation.
    apply_aux_dest();
    const int dest = preset_params.exp_dest.load(RELAXED);
    const int map = preset_params.exp_map.load(RELAXED);
    if (dest != applied.exp_dest || map != applied.exp_map) {
        reset_modulation();
        applied.exp_dest = dest;
        applied.exp_map = map;
    }
    act(control, e);
}

void controls_tick() {
    for (int i = 0; i < CONTROL_IDS; ++i) {
        if (pickup_timer[i].load(RELAXED) > 0) pickup_timer[i].fetch_sub(1, RELAXED);
        if (display_timer[i].load(RELAXED) > 0) display_timer[i].fetch_sub(1, RELAXED);
    }
    const uint32_t swaps = slot_swaps.load(std::memory_order_acquire);
    const uint32_t loads = patch_loads.load(std::memory_order_acquire);
    if (swaps != applied.slot_swaps || loads != applied.patch_loads) {
        applied.slot_swaps = swaps;
        applied.patch_loads = loads;
        // Only the stored targets move. Pickup timers keep running, so a pot moving at a swap
        // stays caught until its timer ends.
        set_pickup_targets(slot_params(active_slot.load(RELAXED)));
    }
}

void set_pickup_targets(SlotParams& s) {
    auto set = [](int control, double position) {
        // Truncates toward zero; each call reverses the law act() uses.
        stored[control].store(static_cast<int>(position), RELAXED);
    };
    set(CTL_ATTACK, s.attack.load(RELAXED) * 4095.0);
    set(CTL_RELEASE, s.release.load(RELAXED) * 4095.0);
    set(CTL_PREDELAY, 4095.0 * cbrt(s.predelay.load(RELAXED) / 2000.0));
    set(CTL_WIDTH, s.width.load(RELAXED) * 2047.5);
    set(CTL_POS, s.pos.load(RELAXED) * 4095.0);
    set(CTL_PITCH, 2047.5 + s.pitch.load(RELAXED) * 2047.5);
    set(CTL_HPF, 4095.0 * cbrt(s.hpf.load(RELAXED) * 0.00005));
    set(CTL_SLEW, s.slew.load(RELAXED) * 4095.0);
    set(CTL_WET, 4095.0 * cbrt(s.wet.load(RELAXED)));
    set(CTL_DRY, 4095.0 * cbrt(preset_params.dry.load(RELAXED)));
    set(CTL_XFADE, preset_params.xfade.load(RELAXED) * 4095.0);
}

void reset_modulation() {
    for (std::atomic<float>* m : {&exp_pitch_mod, &exp_pos_mod, &exp_wet_mod, &aux_input_mod, &exp_xfade_mod})
        m->store(0.0f, RELAXED);
    xfade_eff.store(preset_params.xfade.load(RELAXED), RELAXED);
    input_level_eff.store(clamp01(input_level.load(RELAXED)), RELAXED);
    for (int slot : {SLOT_A, SLOT_B}) {
        SlotParams& s = slot_params(slot);
        set_pitch_mod(s, 0.0f);
        s.wet_eff.store(clamp01(s.wet.load(RELAXED)), RELAXED);
        s.pos_eff.store(clamp01(s.pos.load(RELAXED)), RELAXED);
    }
}

PotActivity pot_activity() {
    // Only controls that have pickup are looked at. On equal timers the lowest id wins, because
    // the comparison is strict.
    int pickup_best = -1, pickup_max = 0;
    int display_best = -1, display_max = 0;
    for (int i = 0; i < CONTROL_IDS; ++i) {
        if (!has_pickup(i)) continue;
        const int p = pickup_timer[i].load(RELAXED);
        const int d = display_timer[i].load(RELAXED);
        if (p > pickup_max) {
            pickup_max = p;
            pickup_best = i;
        }
        if (d > display_max) {
            display_max = d;
            display_best = i;
        }
    }
    PotActivity a{0.0f, 0.0f, false, -1};
    // If nothing is caught, the most recently moved control is shown, with a marker when its
    // reading is outside the window of its target.
    if (pickup_best < 0) {
        a.display_level = static_cast<float>(display_max) / CONTROL_TICKS;
        if (display_best >= 0) {
            const int target = stored[display_best].load(RELAXED);
            if (!in_window(target, positions[display_best].load(RELAXED))) {
                a.marker = true;
                // Scales 0..4095 to 0..100: 4095 gives 100, and 2048 gives 50.
                a.marker_position = static_cast<int>(target * 0.02442);
            }
        }
    } else {
        a.pickup_level = static_cast<float>(pickup_max) / CONTROL_TICKS;
        // When a control is caught, that control's own display timer sets the display level.
        a.display_level = static_cast<float>(display_timer[pickup_best].load(RELAXED)) / CONTROL_TICKS;
    }
    return a;
}

int pot_position(int control) {
    return control >= 0 && control < CONTROL_IDS ? positions[control].load(RELAXED) : 0;
}

int stored_position(int control) {
    return control >= 0 && control < CONTROL_IDS ? stored[control].load(RELAXED) : 0;
}

void controls_reset() {
    for (int i = 0; i < CONTROL_IDS; ++i) {
        positions[i].store(0, RELAXED);
        stored[i].store(0, RELAXED);
        pickup_timer[i].store(0, RELAXED);
        display_timer[i].store(0, RELAXED);
    }
    for (std::atomic<float>* m : {&exp_pitch_mod, &exp_pos_mod, &exp_wet_mod, &aux_input_mod, &exp_xfade_mod})
        m->store(0.0f, RELAXED);
    applied = Applied{};
    // The counters are taken as already seen, so the next tick does not retarget the freshly
    // zeroed stored positions.
    applied.slot_swaps = slot_swaps.load(RELAXED);
    applied.patch_loads = patch_loads.load(RELAXED);
}
