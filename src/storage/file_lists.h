// The IR list and the preset list gathered from internal storage and the sticks, their lookups, and the
// name of the next automatically saved recording.
#pragma once

#include <atomic>

#include "storage/volumes.h"

constexpr int MAX_LISTED_FILES = 10000;
constexpr int MAX_SUBDIRS = 100;

// Full unit paths. Both tables are static: a rebuild overwrites entries from index 0 and sets the count,
// so entries at and beyond the count are never part of a list. The main loop rebuilds and reads ir_files;
// other threads read it only under preset_names_mutex, which every rebuild holds.
extern char ir_files[MAX_LISTED_FILES][PATH_BYTES];
extern std::atomic<int> num_ir_files;
// Guarded by preset_names_mutex, like every preset-file operation.
extern char preset_names[MAX_LISTED_FILES][PATH_BYTES];
extern int num_presets;
extern int preset_midis[MAX_LISTED_FILES];  // the "midi" code of each listed preset

// Rebuilds ir_files: internal storage (root, then up to 100 subfolders) and the sticks' roots, then the
// subfolders of the listing stick; with usb_first ("USB IR FIRST") internal storage comes last. Once the
// unit's threads run, the caller holds preset_names_mutex.
void get_filenames(bool usb_first);
// Rebuilds preset_names and preset_midis; the caller holds preset_names_mutex.
void build_preset_list();

// Index of the first of the count entries equal to path, or -1.
int find_listed_path(const char* path, const char (*list)[PATH_BYTES], int count);

// Writes usb_write_dir + "/rec" + a six-digit number one above the largest listed recording + ".wav".
void next_recording_path(char (&out)[PATH_BYTES]);
