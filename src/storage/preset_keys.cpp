// Preset keys as one table: each key's kind, range, default and the patch field it stands for.
#include "storage/preset_keys.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log/log.h"
#include "model/patch.h"
#include "storage/file_lists.h"
#include "storage/ini.h"

namespace {

// Each parameter is its own atomic, and relaxed stores carry no ordering between them. Another
// thread may see, for example, the new xfade before the new xfade_eff.
constexpr auto RELAXED = std::memory_order_relaxed;

// KEY_FLOAT is parsed with strtod. KEY_INT and KEY_FLAG are parsed as base-10 integers and written
// back as integers. KEY_SAMPLE names a listed IR file instead of a number.
enum KeyKind { KEY_FLOAT, KEY_INT, KEY_FLAG, KEY_SAMPLE };

// One key of the section "preset". min and max bound a parsed value inclusively, and get and set
// carry the value as a double whatever the kind.
struct GlobalKey {
    const char* name;
    KeyKind kind;
    double min, max;
    double absent;  // what a loader uses when the key is missing or unusable
    double (*get)();
    void (*set)(double v);
};

// One key of a slot section, applied to either slot's SlotParams. The KEY_SAMPLE entry has null
// get and set, so every loop over SLOT_KEYS must test kind before calling them.
struct SlotKey {
    const char* name;
    KeyKind kind;
    double min, max;
    double absent;
    double (*get)(const SlotParams& s);
    void (*set)(SlotParams& s, double v);
};

float f(double v) {
    return static_cast<float>(v);
}

// Truncates toward zero. parse_value lets only whole numbers through for integer kinds, so nothing
// is lost: "1.000000" gives 1.
int i(double v) {
    return static_cast<int>(v);
}

// Every getter and setter below reads and writes preset_params through this reference.
PresetParams& P = preset_params;

// The section "preset", in file order.
const GlobalKey GLOBAL_KEYS[] = {
    {"dry", KEY_FLOAT, 0, 1, 1.0, [] { return double{P.dry.load(RELAXED)}; },
     [](double v) { P.dry.store(f(v), RELAXED); }},
    {"xfade", KEY_FLOAT, 0, 1, 0.5, [] { return double{P.xfade.load(RELAXED)}; },
     [](double v) {
         // xfade_eff is stored with the same value, so the two agree right after a load or a set.
         P.xfade.store(f(v), RELAXED);
         xfade_eff.store(f(v), RELAXED);
     }},
    {"dry_mode", KEY_INT, 0, 2, 0, [] { return double(P.dry_mode.load(RELAXED)); },
     [](double v) { P.dry_mode.store(i(v), RELAXED); }},
    {"exp_map", KEY_INT, 0, 3, 0, [] { return double(P.exp_map.load(RELAXED)); },
     [](double v) { P.exp_map.store(i(v), RELAXED); }},
    {"exp_dest", KEY_INT, 0, 3, 0, [] { return double(P.exp_dest.load(RELAXED)); },
     [](double v) { P.exp_dest.store(i(v), RELAXED); }},
    {"midi", KEY_INT, 0, 384, 0, [] { return double(P.midi.load(RELAXED)); },
     [](double v) { P.midi.store(i(v), RELAXED); }},
    {"reverse_a", KEY_FLAG, 0, 1, 0, [] { return double(P.slot[SLOT_A].reverse.load(RELAXED)); },
     [](double v) { P.slot[SLOT_A].reverse.store(static_cast<uint8_t>(v), RELAXED); }},
    {"reverse_b", KEY_FLAG, 0, 1, 0, [] { return double(P.slot[SLOT_B].reverse.load(RELAXED)); },
     [](double v) { P.slot[SLOT_B].reverse.store(static_cast<uint8_t>(v), RELAXED); }},
    {"threshold", KEY_INT, 0, 80, 0, [] { return double(P.threshold.load(RELAXED)); },
     [](double v) { P.threshold.store(i(v), RELAXED); }},
};

// The sections "preset_a" and "preset_b", in file order. A slew of 0 would make the crossfade step
// infinite; a feedback above 1 runs the predelay away.
const SlotKey SLOT_KEYS[] = {
    {"wet", KEY_FLOAT, 0, 1, 1.0, [](const SlotParams& s) { return double{s.wet.load(RELAXED)}; },
     [](SlotParams& s, double v) {
         // wet_eff, like pos_eff below, is set to the same value as the key it follows.
         s.wet.store(f(v), RELAXED);
         s.wet_eff.store(f(v), RELAXED);
     }},
    {"attack", KEY_FLOAT, 0, 1, 0.0, [](const SlotParams& s) { return double{s.attack.load(RELAXED)}; },
     [](SlotParams& s, double v) { s.attack.store(f(v), RELAXED); }},
    {"release", KEY_FLOAT, 0, 1, 1.0, [](const SlotParams& s) { return double{s.release.load(RELAXED)}; },
     [](SlotParams& s, double v) { s.release.store(f(v), RELAXED); }},
    {"pos", KEY_FLOAT, 0, 1, 0.0, [](const SlotParams& s) { return double{s.pos.load(RELAXED)}; },
     [](SlotParams& s, double v) {
         s.pos.store(f(v), RELAXED);
         s.pos_eff.store(f(v), RELAXED);
     }},
    // A loaded predelay is also heard: the slot's lines move to it.
    {"predelay", KEY_FLOAT, 0, 2000, 0.0,
     [](const SlotParams& s) { return double{s.predelay.load(RELAXED)}; },
     [](SlotParams& s, double v) {
         s.predelay.store(f(v), RELAXED);
         s.predelay_target.store(f(v), RELAXED);
     }},
    {"hpf", KEY_FLOAT, 0, 20000, 0.0, [](const SlotParams& s) { return double{s.hpf.load(RELAXED)}; },
     [](SlotParams& s, double v) { s.hpf.store(f(v), RELAXED); }},
    {"slew", KEY_FLOAT, 0.001, 60, 0.5, [](const SlotParams& s) { return double{s.slew.load(RELAXED)}; },
     [](SlotParams& s, double v) { s.slew.store(f(v), RELAXED); }},
    {"pitch", KEY_FLOAT, -1, 1, 0.0, [](const SlotParams& s) { return double{s.pitch.load(RELAXED)}; },
     [](SlotParams& s, double v) { set_pitch(s, f(v)); }},
    {"width", KEY_FLOAT, 0, 2, 1.0, [](const SlotParams& s) { return double{s.width.load(RELAXED)}; },
     [](SlotParams& s, double v) { set_width(s, f(v)); }},
    {"sample", KEY_SAMPLE, 0, 0, 0, nullptr, nullptr},
    {"feedback", KEY_FLOAT, 0, 1, 0.0, [](const SlotParams& s) { return double{s.feedback.load(RELAXED)}; },
     [](SlotParams& s, double v) { s.feedback.store(f(v), RELAXED); }},
};

// Per band n: "n_freq", "n_gain", "n_res", "n_type", in file order.
enum EqField { EQ_FREQ = 0, EQ_GAIN = 1, EQ_RES = 2, EQ_TYPE = 3 };
// Indexed by EqField, so EQ_FIELDS[EQ_RES] is "res".
constexpr const char* EQ_FIELDS[] = {"freq", "gain", "res", "type"};

// The index in these two arrays is the slot number used for P.slot and P.eq.
const char* SLOT_SECTIONS[] = {"preset_a", "preset_b"};
const char* EQ_SECTIONS[] = {"eq_a", "eq_b"};

// Defaults for a missing or unusable EQ key. Frequency is band * 0.2 (band 3 gives 0.6), gain is
// 0.5 and res is 0.275. Band 0 defaults to high-pass and every other band to bell.
double eq_absent(int band, int field) {
    switch (field) {
        case EQ_FREQ:
            return band * 0.2;
        case EQ_GAIN:
            return 0.5;
        case EQ_RES:
            return 0.275;
        default:
            return band == 0 ? EQ_HIGHPASS : EQ_BELL;
    }
}

// The type is returned as a double so that all four fields can travel together in one knobs array.
double eq_get(const EqBandParams& b, int field) {
    switch (field) {
        case EQ_FREQ:
            return b.freq_knob.load(RELAXED);
        case EQ_GAIN:
            return b.gain_knob.load(RELAXED);
        case EQ_RES:
            return b.res_knob.load(RELAXED);
        default:
            return b.type.load(RELAXED);
    }
}

// Parses text as a number of the kind within min..max. False (out untouched) otherwise.
bool parse_value(const char* text, KeyKind kind, double min, double max, double* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // errno is cleared so that only an ERANGE from this call, such as an integer overflowing long,
    // rejects the text.
    errno = 0;
    const double v = kind == KEY_FLOAT ? strtod(text, &end) : static_cast<double>(strtol(text, &end, 10));
    // A float key may be written "0.5"; an integer key takes "1" and, as the unit's own flags read back,
    // "1.000000": trailing zeros of a fraction are allowed, nothing else.
    if (errno != 0 || end == text) return false;
    // For an integer kind, "1.000000" arrives here with end at '.': the dot and the zeros are
    // skipped and the value passes. "1.5" stops at '5' and fails.
    if (kind != KEY_FLOAT && *end == '.') {
        ++end;
        while (*end == '0')
            ++end;
    }
    // isfinite refuses "inf" and "nan", which strtod accepts. The range test is inclusive, so a
    // slew of "0.001" passes and "0" fails.
    if (*end != '\0' || !isfinite(v) || v < min || v > max) return false;
    *out = v;
    return true;
}

// The value of one key in a loaded document: its default when absent, its default with a WARN when
// unusable.
double key_value(const IniSection* section, const char* key, KeyKind kind, double min, double max,
                 double absent, const char* path) {
    // A missing section and a missing key both fall back to the default without a log line. Only
    // text that is present but unusable is logged.
    const std::string* text = section ? section->find(key) : nullptr;
    if (!text) return absent;
    double v;
    if (parse_value(text->c_str(), kind, min, max, &v)) return v;
    debug_log(LOG_WARN, "preset [%s]: [%s] = [%s] is not usable (%g..%g), using [%g]", path, key,
              text->c_str(), min, max, absent);
    return absent;
}

// KEY_INT and KEY_FLAG values are both written with ini_format_int. Float values are narrowed to
// float first.
std::string format(KeyKind kind, double v) {
    return kind == KEY_FLOAT ? ini_format_float(f(v)) : ini_format_int(i(v));
}

// Returns 0 when the key was set, -2 when its value is unusable (nothing changes), and -1 when no
// global key has that name.
int set_global(const char* key, const char* value) {
    for (const GlobalKey& k : GLOBAL_KEYS) {
        if (strcmp(k.name, key) != 0) continue;
        double v;
        if (!parse_value(value, k.kind, k.min, k.max, &v)) return -2;
        k.set(v);
        return 0;
    }
    return -1;
}

// Return codes are as in set_global. A sample value must match an entry of the IR file list, and
// its index is stored, not the text.
int set_slot(int slot, const char* key, const char* value) {
    SlotParams& s = P.slot[slot];
    for (const SlotKey& k : SLOT_KEYS) {
        if (strcmp(k.name, key) != 0) continue;
        if (k.kind == KEY_SAMPLE) {
            const int index = find_listed_path(value, ir_files, num_ir_files.load(RELAXED));
            if (index < 0) return -2;
            s.ir_index.store(index, RELAXED);
            return 0;
        }
        double v;
        if (!parse_value(value, k.kind, k.min, k.max, &v)) return -2;
        k.set(s, v);
        return 0;
    }
    return -1;
}

// "%i_freq", "%i_gain", "%i_res", "%i_type" for bands 0..4.
int set_eq(int slot, const char* key, const char* value) {
    // Only one digit is read for the band: "3_gain" gives band 3 and field "gain", while "10_gain"
    // or "3gain" returns -1.
    if (key[0] < '0' || key[0] >= '0' + EQ_BANDS || key[1] != '_') return -1;
    const int band = key[0] - '0';
    for (int field = 0; field < 4; ++field) {
        if (strcmp(key + 2, EQ_FIELDS[field]) != 0) continue;
        double v;
        const bool type = field == EQ_TYPE;
        // The type takes an integer from 0 to EQ_HIGHPASS; every other field takes a float from 0
        // to 1.
        if (!parse_value(value, type ? KEY_INT : KEY_FLOAT, 0.0, type ? double{EQ_HIGHPASS} : 1.0, &v))
            return -2;
        EqBandParams& b = P.eq[slot].band[band];
        // eq_params_set takes all four values at once, so the band's current values are read back
        // and only the named field is replaced. Its argument order is type, freq, res, gain, not
        // field order.
        double knobs[4] = {eq_get(b, EQ_FREQ), eq_get(b, EQ_GAIN), eq_get(b, EQ_RES), eq_get(b, EQ_TYPE)};
        knobs[field] = v;
        eq_params_set(b, i(knobs[EQ_TYPE]), knobs[EQ_FREQ], knobs[EQ_RES], knobs[EQ_GAIN]);
        return 0;
    }
    return -1;
}

// Returns 0 or 1 as the section's position in names, or -1 when it matches neither.
int slot_of(const char* section, const char* const (&names)[2]) {
    for (int s = 0; s < 2; ++s)
        if (strcmp(section, names[s]) == 0) return s;
    return -1;
}

}  // namespace

// Returns -1 for a null argument, an unknown section or an unknown key; otherwise it returns the
// section setter's result.
int preset_key_set(const char* section, const char* key, const char* value) {
    if (!section || !key || !value) return -1;
    if (strcmp(section, "preset") == 0) return set_global(key, value);
    int slot = slot_of(section, SLOT_SECTIONS);
    if (slot >= 0) return set_slot(slot, key, value);
    slot = slot_of(section, EQ_SECTIONS);
    if (slot >= 0) return set_eq(slot, key, value);
    return -1;
}

// Every global key, slot key and EQ field is set, from the file or from its default, so nothing of
// the previous preset survives except each slot's sample. Sample keys are skipped here, and
// ir_index keeps its value.
void preset_keys_load(const IniFile& doc, const char* path) {
    const IniSection* global = doc.find("preset");
    for (const GlobalKey& k : GLOBAL_KEYS)
        k.set(key_value(global, k.name, k.kind, k.min, k.max, k.absent, path));
    for (int slot = 0; slot < 2; ++slot) {
        const IniSection* section = doc.find(SLOT_SECTIONS[slot]);
        for (const SlotKey& k : SLOT_KEYS)
            if (k.kind != KEY_SAMPLE)
                k.set(P.slot[slot], key_value(section, k.name, k.kind, k.min, k.max, k.absent, path));
    }
    for (int slot = 0; slot < 2; ++slot) {
        const IniSection* section = doc.find(EQ_SECTIONS[slot]);
        for (int band = 0; band < EQ_BANDS; ++band) {
            // All four fields of a band are gathered first, so the band is set with a single
            // eq_params_set call.
            double knobs[4];
            for (int field = 0; field < 4; ++field) {
                char key[16];
                snprintf(key, sizeof key, "%d_%s", band, EQ_FIELDS[field]);
                const bool type = field == EQ_TYPE;
                knobs[field] = key_value(section, key, type ? KEY_INT : KEY_FLOAT, 0.0,
                                         type ? double{EQ_HIGHPASS} : 1.0, eq_absent(band, field), path);
            }
            eq_params_set(P.eq[slot].band[band], i(knobs[EQ_TYPE]), knobs[EQ_FREQ], knobs[EQ_RES],
                          knobs[EQ_GAIN]);
        }
    }
}

// The document is cleared first, so it ends up holding only these tables' keys, in table order, in
// the sections preset, preset_a, preset_b, eq_a, eq_b and end.
void preset_keys_store(IniFile* doc) {
    doc->clear();
    IniSection& global = doc->section("preset");
    for (const GlobalKey& k : GLOBAL_KEYS)
        global.value(k.name) = format(k.kind, k.get());
    for (int slot = 0; slot < 2; ++slot) {
        IniSection& section = doc->section(SLOT_SECTIONS[slot]);
        const SlotParams& s = P.slot[slot];
        for (const SlotKey& k : SLOT_KEYS) {
            if (k.kind != KEY_SAMPLE) {
                section.value(k.name) = format(k.kind, k.get(s));
                continue;
            }
            // An index outside the IR list, such as -1, is written as an empty sample value.
            const int index = s.ir_index.load(RELAXED);
            section.value(k.name) = index >= 0 && index < num_ir_files.load(RELAXED) ? ir_files[index] : "";
        }
    }
    for (int slot = 0; slot < 2; ++slot) {
        IniSection& section = doc->section(EQ_SECTIONS[slot]);
        for (int band = 0; band < EQ_BANDS; ++band) {
            for (int field = 0; field < 4; ++field) {
                char key[16];
                snprintf(key, sizeof key, "%d_%s", band, EQ_FIELDS[field]);
                section.value(key) =
                    format(field == EQ_TYPE ? KEY_INT : KEY_FLOAT, eq_get(P.eq[slot].band[band], field));
            }
        }
    }
    // The closing "end" section with terminate = end is written after all parameter sections.
    doc->section("end").value("terminate") = "end";
}

// The ranges in this text are written out by hand, not read from the tables, so a changed min or
// max needs the same change here.
const char* preset_key_help() {
    return "  preset.dry 0..1, preset.xfade 0..1 (0 slot A only, 1 slot B only), preset.dry_mode 0|1|2,\n"
           "  preset.exp_map 0..3, preset.exp_dest 0..3, preset.midi 0..384, preset.reverse_a 0|1,\n"
           "  preset.reverse_b 0|1, preset.threshold 0..80 (0 off, else gate at threshold - 81 dB)\n"
           "  preset_a.KEY / preset_b.KEY: wet 0..1, attack 0..1, release 0..1, pos 0..1, predelay 0..2000 "
           "(ms),\n"
           "    hpf 0..20000, slew 0.001..60 (s), pitch -1..1 (x2 octaves), width 0..2, feedback 0..1, "
           "sample "
           "(a\n"
           "    listed IR)\n"
           "  eq_a.N_KEY / eq_b.N_KEY for band N 0..4: N_freq 0..1, N_gain 0..1 (0.5 flat), N_res 0..1,\n"
           "    N_type 0 bell, 1 low shelf, 2 high shelf, 3 low-pass, 4 high-pass\n";
}
