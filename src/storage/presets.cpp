// Preset files through the one key table, and the naming, renaming, deleting and MIDI-number rules.
#include "storage/presets.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "model/patch.h"
#include "model/recording.h"
#include "platform/files.h"
#include "storage/file_lists.h"
#include "storage/ini.h"
#include "storage/preset_keys.h"
#include "storage/recordings.h"
#include "storage/settings_files.h"

bool preset_loaded = false;

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

// Two paths name the same file: on a FAT stick "Hall.prst" and "hall.prst" do.
bool same_file(const char* a, const char* b) {
    struct stat sa {
    }, sb{};
    return fs_stat(a, &sa) == 0 && fs_stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The directory part of path, up to its last '/'.
std::string directory_of(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
}

// A listed preset whose name equals path without regard to case, other than the file at except.
bool listed_without_case(const char* path, const char* except) {
    const int count = num_presets.load(RELAXED);
    for (int i = 0; i < count; ++i) {
        if (strcasecmp(preset_names[i], path) != 0) continue;
        if (except && strcmp(preset_names[i], except) == 0) continue;
        return true;
    }
    return false;
}

bool ir_listed_without_case(const char* path) {
    const int count = num_ir_files.load(RELAXED);
    for (int i = 0; i < count; ++i)
        if (strcasecmp(ir_files[i], path) == 0) return true;
    return false;
}

int rewrite_midi(const char* path) {
    IniFile doc;
    if (!ini_read(path, doc)) {
        debug_log(LOG_WARN, "overwrite_preset_midi(): failed to load ini file: %s", path);
        return -1;
    }
    doc.section("preset").value("midi") = "0";
    return ini_write(path, doc);
}

// The held take as "<name>_<slot letter>.wav" on the stick, made the sample of the slot that plays it, so
// the preset stored next names it. Nothing without a take or a stick.
void save_take_as_sample(const char* name) {
    if (recording_pending.load(RELAXED) == 0 || choose_usb_for_writing() != 1) return;
    const int slot = last_take.slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A;
    char wav[PATH_BYTES];
    if (snprintf(wav, sizeof wav, "%s/%s_%c.wav", usb_write_dir, name, slot == SLOT_B ? 'B' : 'A') >=
        PATH_BYTES)
        return;
    if (save_recording_as(wav) != 0) return;
    rebuild_lists();
    const int index = find_listed_path(wav, ir_files, num_ir_files.load(RELAXED));
    if (index >= 0) preset_params.slot[slot].ir_index.store(index, RELAXED);
}

}  // namespace

int store_new_preset(const char* path) {
    char target[PATH_BYTES];
    snprintf(target, sizeof target, "%s", path);
    debug_log(LOG_INFO, "store_new_preset(): %s", target);
    IniFile doc;
    preset_keys_store(&doc);
    // The old file stays whole when the new one cannot be written; nothing below may act as if it had been.
    if (ini_write(target, doc) != 0) return 1;
    rebuild_lists();
    store_last_loaded_preset(target);
    set_active_preset(target);
    if (active_preset_index >= 0)
        debug_log(LOG_INFO, "store_new_preset setting preset_index: %i", active_preset_index);
    preset_loaded = true;
    return 0;
}

int find_ir_by_path(const char* sample, int* ir_index) {
    const int index = sample ? find_listed_path(sample, ir_files, num_ir_files.load(RELAXED)) : -1;
    *ir_index = index < 0 ? 0 : index;
    return index < 0 ? 0 : 1;
}

int load_new_preset(const char* path, int* missing_samples) {
    IniFile doc;
    if (!ini_read(path, doc)) {
        debug_log(LOG_WARN, "load_new_preset(): failed to load ini file: %s", path);
        return 0;
    }
    preset_keys_load(doc, path);
    int missing = 0;
    const char* sections[2] = {"preset_a", "preset_b"};
    for (int slot = 0; slot < 2; ++slot) {
        const IniSection* section = doc.find(sections[slot]);
        const std::string* sample = section ? section->find("sample") : nullptr;
        int index = 0;
        if (!find_ir_by_path(sample ? sample->c_str() : nullptr, &index)) missing |= 1 << slot;
        preset_params.slot[slot].ir_index.store(index, RELAXED);
    }
    if (missing_samples) *missing_samples = missing;
    // The panel thread catches its pots at the loaded values when it sees the count move.
    patch_loads.fetch_add(1, std::memory_order_release);
    set_active_preset(path);
    if (active_preset_index >= 0)
        debug_log(LOG_INFO, "load_new_preset setting preset_index: %i", active_preset_index);
    preset_loaded = true;
    return 1;
}

void naming_compose(const int (&letters)[NAMING_LETTERS], char (&name)[NAMING_LETTERS + 1]) {
    int length = 0;
    for (int i = 0; i < NAMING_LETTERS; ++i)
        if (letters[i] != NAMING_SPACE) length = i + 1;
    for (int i = 0; i < length; ++i) {
        const int at = letters[i] >= 0 && letters[i] < NAMING_SPACE ? letters[i] : NAMING_SPACE;
        name[i] = static_cast<char>(tolower(static_cast<unsigned char>(NAMING_ALPHABET[at])));
    }
    if (length == 0) name[length++] = ' ';
    name[length] = '\0';
}

int rename_save(NamingRequest* request) {
    debug_log(LOG_INFO, "rename_save()");
    char name[NAMING_LETTERS + 1];
    naming_compose(request->letters, name);
    const int mode = request->mode;
    std::string dir;
    if (mode == Rename_Preset) {
        debug_log(LOG_INFO, "rename_save() mode == Rename_Preset, prepare to lock");
        dir = directory_of(active_preset_path());
    } else {
        debug_log(LOG_INFO, "rename_save() mode != Rename_Preset, prepare to lock");
        dir = choose_usb_for_writing() ? usb_write_dir : MEDIA_INTERNAL;
    }
    if (mode == Rename_Preset && dir.empty()) {
        debug_log(LOG_WARN, "rename_save(): no active preset to rename");
        return RENAME_FAILED;
    }
    char path[PATH_BYTES];
    const bool recording = mode == Name_Recording;
    if (snprintf(path, sizeof path, "%s/%s%s", dir.c_str(), name, recording ? ".wav" : ".prst") >=
        PATH_BYTES) {
        debug_log(LOG_WARN, "rename_save(): path too long [%s/%s]", dir.c_str(), name);
        return RENAME_FAILED;
    }
    const char* old_path = mode == Rename_Preset ? active_preset_path() : nullptr;
    if (old_path && strcmp(path, old_path) == 0) return RENAME_NO_CHANGE;
    // A name that differs only in case names the same file on a FAT stick: that is a clash too, except for
    // the file being renamed itself.
    if (request->confirm != CONFIRM_OVERWRITE) {
        const bool clash = recording ? ir_listed_without_case(path) : listed_without_case(path, old_path);
        if (clash) {
            request->confirm = CONFIRM_ASK_NO;
            return RENAME_ASK_OVERWRITE;
        }
    }
    request->confirm = CONFIRM_NONE;
    debug_log(LOG_INFO, "rename_save(): prepare to lock");
    int result = RENAME_FAILED;
    switch (mode) {
        case New_Preset:
            result = store_new_preset(path) == 0 ? RENAME_STORED : RENAME_FAILED;
            break;
        case Preset_With_Recording:
            // The preset is stored whatever became of the take: the patch itself is worth keeping.
            save_take_as_sample(name);
            result = store_new_preset(path) == 0 ? RENAME_STORED : RENAME_FAILED;
            break;
        case Rename_Preset: {
            char old_copy[PATH_BYTES];
            snprintf(old_copy, sizeof old_copy, "%s", old_path);
            // Asked before the write: on a FAT stick "Hall.prst" already is "hall.prst", and once the new
            // file is written under either name, removing the old name would remove the new preset.
            const bool one_file = same_file(old_copy, path);
            if (store_new_preset(path) != 0) {
                result = RENAME_FAILED;  // the old file is left as it was
            } else if (one_file) {
                result = RENAME_STORED;
            } else {
                result = remove_preset_file(old_copy, true) == 0 ? RENAME_STORED : RENAME_OLD_KEPT;
            }
            break;
        }
        case Name_Recording:
            if (recording_pending.load(RELAXED) == 0) {
                debug_log(LOG_WARN, "rename_save(): no recording to save");
                result = RENAME_FAILED;
            } else {
                result = save_recording_as(path) == 0 ? RENAME_STORED : RENAME_FAILED;
            }
            break;
        default:
            break;
    }
    debug_log(LOG_INFO, "rename_save(): unlocked");
    return result;
}

int remove_preset_file(const char* path, bool keep_loaded) {
    if (!preset_loaded) return 1;
    char target[PATH_BYTES];
    snprintf(target, sizeof target, "%s", path);
    if (target[0] == '\0' || fs_unlink(target) != 0) return 1;
    if (!keep_loaded) {
        // The deleted preset must not come back as the last preset at the next start.
        forget_last_loaded_preset();
        set_active_preset("");
        preset_loaded = false;
    }
    rebuild_lists();
    return 0;
}

int delete_active_preset() {
    if (remove_preset_file(active_preset_path(), false) == 0) return 0;
    debug_log(LOG_WARN, "no preset to delete");
    return 1;
}

void overwrite_preset_midi(int index) {
    rebuild_lists();
    if (index < 0 || index >= num_presets.load(RELAXED)) return;
    char path[PATH_BYTES];
    snprintf(path, sizeof path, "%s", preset_names[index]);
    if (rewrite_midi(path) == 0) rebuild_lists();
}

int presets_with_midi(int midi) {
    if (midi <= 0) return 0;
    int found = 0;
    const int count = num_presets.load(RELAXED);
    for (int i = 0; i < count; ++i)
        if (i != active_preset_index && preset_midis[i] == midi) ++found;
    return found;
}

void apply_midi_overwrite(bool accept) {
    const int midi = preset_params.midi.load(RELAXED);
    if (accept) {
        // The files are taken by path first: each rewrite rebuilds the list and may move the indexes.
        std::vector<std::string> others;
        const int count = num_presets.load(RELAXED);
        for (int i = 0; i < count; ++i) {
            if (i == active_preset_index || preset_midis[i] != midi || midi <= 0) continue;
            debug_log(LOG_WARN, "index of overwrite preset: %i", i);
            others.emplace_back(preset_names[i]);
        }
        for (const std::string& path : others)
            rewrite_midi(path.c_str());
        if (!others.empty()) rebuild_lists();
    } else {
        preset_params.midi.store(0, RELAXED);
    }
    debug_log(LOG_WARN, "preset index upon midi overwrite: %i", preset_index);
    debug_log(LOG_WARN, "active preset index upon menu midi overwrite: %i", active_preset_index);
}
