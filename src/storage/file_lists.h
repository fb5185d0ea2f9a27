// The IR list and the preset list gathered from internal storage and the sticks, their lookups, and the
// name of the next automatically saved recording.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <atomic>

#include "storage/volumes.h"

constexpr int MAX_LISTED_FILES = 10000;
constexpr int MAX_SUBDIRS = 100;

using PathRow = char[PATH_BYTES];

// The lists hold full unit paths. Each has two tables allocated once: a rebuild fills the spare table
// without any lock (directory reads, every preset file read) and then swaps it in under
// preset_names_mutex, so a reader sees the old list or the new one, whole. The main thread is the lists'
// only writer (start-up, media polls, the actions it runs) and reads them freely; any other thread copies
// what it needs under preset_names_mutex, which is priority-inheriting and only ever held for such a copy
// or a swap.
extern pthread_mutex_t preset_names_mutex;
extern PathRow* ir_files;
extern std::atomic<int> num_ir_files;
extern PathRow* preset_names;
extern std::atomic<int> num_presets;
extern int* preset_midis;  // the "midi" code of each listed preset

// Rebuilds the IR list: internal storage (root, then up to 100 subfolders) and the sticks' roots, then the
// subfolders of the listing stick; with usb_first ("USB IR FIRST") internal storage comes last. Main thread.
void get_filenames(bool usb_first);
// Rebuilds the preset list and its MIDI codes. Main thread.
void build_preset_list();
// Both, the IR list in the order of the "USB IR FIRST" setting. Main thread.
void rebuild_lists();

// The browser's selection and the preset last loaded or stored, as positions in preset_names (-1: none).
// Both are kept by path, so a rebuild finds them again wherever the file now sits (or -1 when it is gone)
// instead of leaving them on another file. Main thread.
extern int preset_index;
extern int active_preset_index;
// The browser's selection moves to a listed preset.
void select_preset(int index);
// The preset loaded or stored last, by path ("" none): both indexes move to it when it is listed.
void set_active_preset(const char* path);
const char* active_preset_path();
// Index of the listed preset at path, or -1.
int find_listed_preset(const char* path);

// Any thread: the number of listed IR files, and a copy of the path at index (false, out empty, when the
// index is not listed).
int ir_list_count();
bool ir_list_path(int index, char* out, size_t size);

// Steps the active slot's sample through the IR list: by entries, clamped to the list, or to the first
// file of the next (+1) or previous (-1) folder. While the browser shows its preset tab, a step moves the
// browser's preset cursor instead (clamped to the list) and a
// folder step does nothing.
void select_ir_step(int delta);
void select_ir_folder(int direction);

// Index of the first of the count entries equal to path, or -1.
int find_listed_path(const char* path, const char (*list)[PATH_BYTES], int count);

// Writes usb_write_dir + "/rec" + a six-digit number one above the largest listed recording + ".wav".
void next_recording_path(char (&out)[PATH_BYTES]);
