// Settings, the last-preset record, the state snapshot and the IR patch file, all through ini_write, which
// replaces a file whole or not at all and makes it durable before it returns.
#include "storage/settings_files.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "log/log.h"
#include "model/patch.h"
#include "model/settings.h"
#include "storage/file_lists.h"
#include "storage/ini.h"
#include "storage/presets.h"
#include "storage/volumes.h"

namespace {

// Relaxed ordering throughout: every load and store here is a single value with no ordering
// against other data.
constexpr auto RELAXED = std::memory_order_relaxed;
// forget_last_loaded_preset resets the record cache to this text, so the next
// store_last_loaded_preset of any real path differs from it and writes the file.
constexpr char NOT_A_FILENAME[] = "notAFilename";

// The path last written to the record; "notAFilename" until the first store after start-up.
char last_saved_preset_path[PATH_BYTES] = "notAFilename";

// One settings key: field is the atomic it is read into and written from; a value is accepted only
// in 0..max; for a flag any nonzero number first becomes 1.
struct SettingKey {
    const char* name;
    std::atomic<int>* field;
    bool flag;  // any number but 0 sets it
    int max;
};

// The table's order is the order store_system_settings writes the keys, and
// load_new_system_settings walks the same rows.
const SettingKey SETTING_KEYS[] = {
    {"direct_shift", &system_settings.direct_shift, true, 1},
    {"auto_exit", &system_settings.auto_exit, true, 1},
    {"pickups", &system_settings.pickups, true, 1},
    {"saver", &system_settings.saver, false, SAVER_MAX},
    {"contrast", &system_settings.contrast, false, CONTRAST_MAX},
    {"rec_mode", &system_settings.rec_mode, false, REC_MODE_MAX},
    {"midi_chan", &system_settings.midi_chan, false, MIDI_CHAN_MAX},
    {"reverse_int_ext_order", &system_settings.reverse_int_ext_order, true, 1},
};

// Short spellings of the INI number formatting, used by put_slot and the snapshot.
std::string f(float v) {
    return ini_format_float(v);
}

std::string n(int v) {
    return ini_format_int(v);
}

// An index outside the current list gives "" instead of reading past ir_files; e.g. ir_index 5
// with 3 listed IRs writes an empty "sample".
const char* ir_path_of(int slot) {
    const int index = preset_params.slot[slot].ir_index.load(RELAXED);
    return index >= 0 && index < num_ir_files.load(RELAXED) ? ir_files[index] : "";
}

// The ten slot keys of the snapshot and the patch file, in their order.
void put_slot(IniSection& s, int slot) {
    const SlotParams& p = preset_params.slot[slot];
    s.value("attack") = f(p.attack.load(RELAXED));
    s.value("release") = f(p.release.load(RELAXED));
    s.value("predelay") = f(p.predelay.load(RELAXED));
    s.value("pitch") = f(p.pitch.load(RELAXED));
    s.value("pos") = f(p.pos.load(RELAXED));
    s.value("sample") = ir_path_of(slot);
    s.value("width") = f(p.width.load(RELAXED));
    s.value("hpf") = f(p.hpf.load(RELAXED));
    s.value("slew") = f(p.slew.load(RELAXED));
    s.value("wet") = f(p.wet.load(RELAXED));
}

}  // namespace

// Returns 1 even when some keys were rejected or absent; those fields keep the values they had
// before the call.
int load_new_system_settings() {
    IniFile doc;
    if (!ini_read(SETTINGS_FILE, doc)) {
        debug_log(LOG_WARN, "load_new_system_settings(): failed to load ini file!");
        return 0;
    }
    const IniSection* global = doc.find("global");
    if (!global) {
        debug_log(LOG_WARN, "no global section in system settings. bailing!");
        return 0;
    }
    for (const SettingKey& k : SETTING_KEYS) {
        int32_t v = 0;
        // A key ini_get_int does not yield leaves its field untouched.
        if (!ini_get_int(*global, k.name, v)) continue;
        // A flag written as any number other than 0 is set, as the unit has always read them.
        if (k.flag && v != 0) v = 1;
        // After the flag collapse a flag is 0 or 1, so only negative or too-large plain settings
        // reach this; e.g. pickups = 5 is stored as 1, saver = -1 is refused.
        if (v < 0 || v > k.max) {
            debug_log(LOG_WARN, "settings: [%s] = [%d] outside 0..%d, keeping [%d]", k.name,
                      static_cast<int>(v), k.max, k.field->load(RELAXED));
            continue;
        }
        k.field->store(v, RELAXED);
    }
    return 1;
}

// Writes all table keys, then "terminate" = "end"; returns ini_write's result.
int store_system_settings() {
    IniFile doc;
    IniSection& global = doc.section("global");
    for (const SettingKey& k : SETTING_KEYS)
        global.value(k.name) = n(k.field->load(RELAXED));
    global.value("terminate") = "end";
    return ini_write(SETTINGS_FILE, doc);
}

int store_last_loaded_preset(const char* path) {
    char target[PATH_BYTES];
    snprintf(target, sizeof target, "%s", path);
    // The path is cut to PATH_BYTES first, so the comparison matches exactly what would be
    // written; storing the same preset again writes nothing.
    if (strncmp(target, last_saved_preset_path, PATH_BYTES) == 0) {
        debug_log(LOG_INFO, "store_last_loaded_preset: same preset");
        return 1;
    }
    debug_log(LOG_INFO, "store_last_loaded_preset: saving preset: %s", target);
    IniFile doc;
    IniSection& global = doc.section("global");
    global.value("preset") = target;
    global.value("terminate") = "end";
    if (ini_write(LAST_PRESET_FILE, doc) != 0) return -1;
    // The cache moves only after a successful write, so a failed write is tried again on the next
    // call with the same path.
    memcpy(last_saved_preset_path, target, PATH_BYTES);
    return 0;
}

int load_last_loaded_preset(int* missing_samples) {
    IniFile doc;
    // Unreadable file, no "global" section and no "preset" key all end in the same 0 with one
    // WARN.
    const IniSection* global = ini_read(LAST_PRESET_FILE, doc) ? doc.find("global") : nullptr;
    const std::string* preset = global ? global->find("preset") : nullptr;
    if (!preset) {
        debug_log(LOG_WARN, "load_last_loaded_preset(): failed to load ini file: %s", LAST_PRESET_FILE);
        return 0;
    }
    char path[PATH_BYTES];
    snprintf(path, sizeof path, "%s", preset->c_str());
    // The index is only logged; load_new_preset reads the path whether or not it is listed.
    const int index = find_listed_preset(path);
    if (index >= 0) debug_log(LOG_WARN, "load_last_loaded_preset setting preset_index: %i", index);
    return load_new_preset(path, missing_samples);
}

void forget_last_loaded_preset() {
    // The unlink result is ignored; no record file left behind is the wanted state either way.
    fs_unlink(LAST_PRESET_FILE);
    snprintf(last_saved_preset_path, sizeof last_saved_preset_path, "%s", NOT_A_FILENAME);
}

void store_state_snapshot() {
    // Written to the chosen stick when choose_usb_for_writing returns 1, otherwise to internal
    // storage; neither ini_write result below is checked.
    const bool stick = choose_usb_for_writing() == 1;
    debug_log(LOG_INFO, stick ? "storing system settings..." : "storing internal settings...");
    const std::string dir = stick ? usb_write_dir : MEDIA_INTERNAL;

    IniFile doc;
    IniSection& global = doc.section("global");
    global.value("auto_exit") = n(system_settings.auto_exit.load(RELAXED));
    global.value("aux_dest") = n(aux_dest.load(RELAXED));
    global.value("b_enabled") = n(b_enabled.load(RELAXED));
    global.value("cv_map") = n(cv_map.load(RELAXED));
    global.value("direct_shift") = n(system_settings.direct_shift.load(RELAXED));
    global.value("pickups") = n(system_settings.pickups.load(RELAXED));
    global.value("saver") = n(system_settings.saver.load(RELAXED));
    global.value("bypass") = n(preset_params.dry_mode.load(RELAXED));
    global.value("exp_map") = n(preset_params.exp_map.load(RELAXED));
    global.value("exp_dest") = n(preset_params.exp_dest.load(RELAXED));
    global.value("dry") = f(preset_params.dry.load(RELAXED));
    global.value("input_level") = f(input_level.load(RELAXED));
    global.value("wet") = f(global_wet.load(RELAXED));
    global.value("xfade") = f(preset_params.xfade.load(RELAXED));
    put_slot(doc.section("preset_a"), SLOT_A);
    IniSection& b = doc.section("preset_b");
    put_slot(b, SLOT_B);
    b.value("terminate") = "end";
    ini_write(dir + "/preset.ini", doc);

    // The active IR's patch file: the IR's path with its extension replaced by ".ini".
    const int slot = active_slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A;
    std::string ir = ir_path_of(slot);
    const size_t dot = ir.rfind('.');
    // The dot must belong to the file name: with no '/' after it. E.g. "/media/usb0/hall.wav"
    // gives "/media/usb0/hall.ini", while "/media/usb0/my.set/hall" is skipped.
    if (!ir.empty() && dot != std::string::npos && ir.find('/', dot) == std::string::npos) {
        IniFile patch;
        IniSection& s = patch.section("global");
        put_slot(s, slot);
        s.value("terminate") = "end";
        ini_write(ir.substr(0, dot) + ".ini", patch);
    }
    // The lists are rebuilt after both writes.
    rebuild_lists();
}

void func_reverse_int_ext_order() {
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    debug_log(LOG_WARN, "func_reverse_int_ext_order, in thread %s", name);
    char path[2][PATH_BYTES];
    int old_index[2];
    for (int s = 0; s < 2; ++s) {
        // Both paths are taken before the rebuild, because the stored indexes point into the old
        // order.
        snprintf(path[s], sizeof path[s], "%s", ir_path_of(s));
        old_index[s] = preset_params.slot[s].ir_index.load(RELAXED);
    }
    // The lists belong to this thread: the rebuild in the new order happens here, no wait for another.
    rebuild_lists();
    for (int s = 0; s < 2; ++s) {
        // An empty path (index outside the old list) is not looked up.
        const int index = path[s][0] ? find_listed_path(path[s], ir_files, num_ir_files.load(RELAXED)) : -1;
        // A file not found in the new list leaves the slot's old index, which may now point at
        // another file.
        if (index < 0) continue;
        preset_params.slot[s].ir_index.store(index, RELAXED);
        debug_log(LOG_WARN, "Found %c! Old IR: %s, IDX: %i, New IR: %s, IDX: %i", s == SLOT_A ? 'A' : 'B',
                  path[s], old_index[s], ir_files[index], index);
    }
}
