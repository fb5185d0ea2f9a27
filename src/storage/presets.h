// Preset files: storing the patch as a ".prst", loading one, giving it a new name, deleting it, and keeping
// each MIDI number on at most one preset. Everything here runs on the main thread, which owns the file
// lists and every preset-file operation, so the operations never overlap.
#pragma once

#include "storage/volumes.h"

// The naming editor's letters: A-Z, 0-9, underscore, hyphen, space (index 38).
inline constexpr char NAMING_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_- ";
constexpr int NAMING_LETTERS = 12;
constexpr int NAMING_SPACE = 38;

// What the naming editor names.
enum NamingMode : int { New_Preset = 0, Rename_Preset = 1, Name_Recording = 2, Preset_With_Recording = 3 };
// The name-clash question: none, shown with NO or YES highlighted, then confirmed or declined.
enum NamingConfirm : int {
    CONFIRM_NONE = 0,
    CONFIRM_ASK_NO = 1,
    CONFIRM_ASK_YES = 2,
    CONFIRM_OVERWRITE = 3,
    CONFIRM_DECLINED = 4,
};

// What rename_save is asked to do: the mode, the editor's twelve letter indexes and the clash question.
struct NamingRequest {
    int mode = New_Preset;
    int confirm = CONFIRM_NONE;  // rename_save moves it: to CONFIRM_ASK_NO on a clash, to 0 when it writes
    int letters[NAMING_LETTERS] = {NAMING_SPACE, NAMING_SPACE, NAMING_SPACE, NAMING_SPACE,
                                   NAMING_SPACE, NAMING_SPACE, NAMING_SPACE, NAMING_SPACE,
                                   NAMING_SPACE, NAMING_SPACE, NAMING_SPACE, NAMING_SPACE};
};

// rename_save's results, which the screens turn into status texts.
enum RenameResult : int {
    RENAME_STORED = 0,        // "PRESET STORED"
    RENAME_FAILED = 1,        // "STORE FAILED"
    RENAME_NO_CHANGE = 2,     // "NO NAME CHANGE"
    RENAME_OLD_KEPT = 3,      // "CANT REMOVE OLD"
    RENAME_ASK_OVERWRITE = 4  // the editor asks "OVERWRITE?"
};

// A preset has been loaded or stored since start-up or the last delete.
extern bool preset_loaded;

// Writes the current patch to path (the file is replaced whole, or left as it was on failure), rebuilds the
// lists, records it as the last preset and makes it the active one. 0, or 1 when it could not be written.
int store_new_preset(const char* path);

// Reads a preset into the patch: every value is checked, and a missing or unusable one gets its default.
// Each slot's "sample" is looked up among the listed IRs; a bit per slot (1 A, 2 B) of *missing_samples says
// which were not found. Makes it the active preset and counts a patch load. 1 read, 0 not read (the patch
// unchanged).
int load_new_preset(const char* path, int* missing_samples = nullptr);

// The slot's IR index from a preset section's "sample": 1 found; 0 not (the index becomes 0).
int find_ir_by_path(const char* sample, int* ir_index);

// The name the letters spell: up to the last letter that is not a space, lower-cased, inner spaces kept;
// all spaces give " ".
void naming_compose(const int (&letters)[NAMING_LETTERS], char (&name)[NAMING_LETTERS + 1]);

// Stores, renames or saves by the request's mode; see RenameResult. Names are compared without case, as a
// FAT stick does, and the old file of a rename is removed only when it is not the file just written.
// Name_Recording saves the held take under the name; Preset_With_Recording first saves it on the stick as
// "<name>_<slot letter>.wav" and makes it that slot's sample, then stores the preset (stored even when the
// take could not be saved).
int rename_save(NamingRequest* request);

// Removes a preset file: 0 removed, 1 not (no preset loaded, or the file would not go). Without keep_loaded
// (a delete) the last-preset record goes too and no preset is loaded any more.
int remove_preset_file(const char* path, bool keep_loaded);
// Deletes the active preset (the one last loaded or stored, whatever the browser shows). 0 deleted.
int delete_active_preset();

// Sets "midi" to 0 in the listed preset at index (read-modify-write).
void overwrite_preset_midi(int index);
// The answer to "another preset has this MIDI number": accept takes the number from every other listed
// preset that has it; decline sets the patch's number to 0.
void apply_midi_overwrite(bool accept);
// Listed presets other than the active one that hold midi (> 0), or 0.
int presets_with_midi(int midi);
