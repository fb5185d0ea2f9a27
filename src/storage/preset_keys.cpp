// Preset keys as a table: one row per key with its kind, range and the field it sets.
#include "storage/preset_keys.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "model/patch.h"
#include "storage/file_lists.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

enum KeyKind { KEY_FLOAT, KEY_INT, KEY_TEXT };

struct GlobalKey {
    const char* name;
    KeyKind kind;
    double min, max;
    void (*set)(double v);
};

struct SlotKey {
    const char* name;
    KeyKind kind;
    double min, max;
    void (*set)(SlotParams& s, double v);
};

const GlobalKey GLOBAL_KEYS[] = {
    {"dry", KEY_FLOAT, 0, 1, [](double v) { preset_params.dry.store(static_cast<float>(v), RELAXED); }},
    {"xfade", KEY_FLOAT, 0, 1,
     [](double v) {
         preset_params.xfade.store(static_cast<float>(v), RELAXED);
         xfade_eff.store(static_cast<float>(v), RELAXED);
     }},
    {"dry_mode", KEY_INT, 0, 2, [](double v) { preset_params.dry_mode.store(static_cast<int>(v), RELAXED); }},
    {"exp_map", KEY_INT, 0, 3, [](double v) { preset_params.exp_map.store(static_cast<int>(v), RELAXED); }},
    {"exp_dest", KEY_INT, 0, 3, [](double v) { preset_params.exp_dest.store(static_cast<int>(v), RELAXED); }},
    {"midi", KEY_INT, 0, 384, [](double v) { preset_params.midi.store(static_cast<int>(v), RELAXED); }},
    {"reverse_a", KEY_INT, 0, 1,
     [](double v) { preset_params.slot[SLOT_A].reverse.store(static_cast<uint8_t>(v), RELAXED); }},
    {"reverse_b", KEY_INT, 0, 1,
     [](double v) { preset_params.slot[SLOT_B].reverse.store(static_cast<uint8_t>(v), RELAXED); }},
    {"threshold", KEY_INT, 0, 81,
     [](double v) { preset_params.threshold.store(static_cast<int>(v), RELAXED); }},
};

float f(double v) {
    return static_cast<float>(v);
}

const SlotKey SLOT_KEYS[] = {
    {"wet", KEY_FLOAT, 0, 1,
     [](SlotParams& s, double v) {
         s.wet.store(f(v), RELAXED);
         s.wet_eff.store(f(v), RELAXED);
     }},
    {"attack", KEY_FLOAT, 0, 1, [](SlotParams& s, double v) { s.attack.store(f(v), RELAXED); }},
    {"release", KEY_FLOAT, 0, 1, [](SlotParams& s, double v) { s.release.store(f(v), RELAXED); }},
    {"pos", KEY_FLOAT, 0, 1,
     [](SlotParams& s, double v) {
         s.pos.store(f(v), RELAXED);
         s.pos_eff.store(f(v), RELAXED);
     }},
    // A loaded predelay is also heard: the slot's lines move to it.
    {"predelay", KEY_FLOAT, 0, 2000,
     [](SlotParams& s, double v) {
         s.predelay.store(f(v), RELAXED);
         s.predelay_target.store(f(v), RELAXED);
     }},
    {"hpf", KEY_FLOAT, 0, 20000, [](SlotParams& s, double v) { s.hpf.store(f(v), RELAXED); }},
    // A zero slew would make the crossfade step infinite.
    {"slew", KEY_FLOAT, 0.001, 60, [](SlotParams& s, double v) { s.slew.store(f(v), RELAXED); }},
    {"pitch", KEY_FLOAT, -1, 1, [](SlotParams& s, double v) { set_pitch(s, f(v)); }},
    {"width", KEY_FLOAT, 0, 2, [](SlotParams& s, double v) { set_width(s, f(v)); }},
    {"feedback", KEY_FLOAT, 0, 1, [](SlotParams& s, double v) { s.feedback.store(f(v), RELAXED); }},
    {"sample", KEY_TEXT, 0, 0, nullptr},
};

bool parse_number(const char* text, KeyKind kind, double* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    if (kind == KEY_INT) {
        const long v = strtol(text, &end, 10);
        *out = static_cast<double>(v);
    } else {
        *out = strtod(text, &end);
    }
    return errno == 0 && end && *end == '\0' && *out == *out;
}

int slot_of(const char* section, const char* prefix) {
    const size_t n = strlen(prefix);
    if (strncmp(section, prefix, n) != 0 || strlen(section) != n + 1) return -1;
    if (section[n] == 'a') return SLOT_A;
    if (section[n] == 'b') return SLOT_B;
    return -1;
}

int set_global(const char* key, const char* value) {
    for (const GlobalKey& k : GLOBAL_KEYS) {
        if (strcmp(k.name, key) != 0) continue;
        double v;
        if (!parse_number(value, k.kind, &v) || v < k.min || v > k.max) return -2;
        k.set(v);
        return 0;
    }
    return -1;
}

int set_slot(int slot, const char* key, const char* value) {
    SlotParams& s = preset_params.slot[slot];
    for (const SlotKey& k : SLOT_KEYS) {
        if (strcmp(k.name, key) != 0) continue;
        if (k.kind == KEY_TEXT) {
            const int index = find_listed_path(value, ir_files, num_ir_files.load(RELAXED));
            if (index < 0) return -2;
            s.ir_index.store(index, RELAXED);
            return 0;
        }
        double v;
        if (!parse_number(value, k.kind, &v) || v < k.min || v > k.max) return -2;
        k.set(s, v);
        return 0;
    }
    return -1;
}

// "%i_freq", "%i_gain", "%i_res", "%i_type" for bands 0..4.
int set_eq(int slot, const char* key, const char* value) {
    if (key[0] < '0' || key[0] >= '0' + EQ_BANDS || key[1] != '_') return -1;
    EqBandParams& band = preset_params.eq[slot].band[key[0] - '0'];
    const char* field = key + 2;
    const bool is_type = strcmp(field, "type") == 0;
    if (!is_type && strcmp(field, "freq") != 0 && strcmp(field, "gain") != 0 && strcmp(field, "res") != 0)
        return -1;
    double v;
    if (!parse_number(value, is_type ? KEY_INT : KEY_FLOAT, &v)) return -2;
    if (v < 0.0 || v > (is_type ? static_cast<double>(EQ_HIGHPASS) : 1.0)) return -2;
    int type = band.type.load(RELAXED);
    double freq = band.freq_knob.load(RELAXED), res = band.res_knob.load(RELAXED),
           gain = band.gain_knob.load(RELAXED);
    if (is_type) type = static_cast<int>(v);
    if (field[0] == 'f') freq = v;
    if (field[0] == 'r') res = v;
    if (field[0] == 'g') gain = v;
    eq_params_set(band, type, freq, res, gain);
    return 0;
}

}  // namespace

int preset_key_set(const char* section, const char* key, const char* value) {
    if (!section || !key || !value) return -1;
    if (strcmp(section, "preset") == 0) return set_global(key, value);
    int slot = slot_of(section, "preset_");
    if (slot >= 0) return set_slot(slot, key, value);
    slot = slot_of(section, "eq_");
    if (slot >= 0) return set_eq(slot, key, value);
    return -1;
}

const char* preset_key_help() {
    return "  preset.dry 0..1, preset.xfade 0..1 (0 slot A only, 1 slot B only), preset.dry_mode 0|1|2,\n"
           "  preset.exp_map 0..3, preset.exp_dest 0..3, preset.midi, preset.reverse_a 0|1, preset.reverse_b "
           "0|1,\n"
           "  preset.threshold 0..81 (0 off, else gate at threshold - 81 dB)\n"
           "  preset_a.KEY / preset_b.KEY: wet 0..1, attack 0..1, release 0..1, pos 0..1, predelay 0..2000 "
           "(ms),\n"
           "    hpf, slew 0.001..60 (s), pitch -1..1 (x2 octaves), width 0..2, feedback 0..1, sample (a "
           "listed IR)\n"
           "  eq_a.N_KEY / eq_b.N_KEY for band N 0..4: N_freq 0..1, N_gain 0..1 (0.5 flat), N_res 0..1,\n"
           "    N_type 0 bell, 1 low shelf, 2 high shelf, 3 low-pass, 4 high-pass\n";
}
