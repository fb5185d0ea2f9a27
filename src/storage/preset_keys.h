// The keys of a preset file: one table of every key with its kind, range, the value a loader uses when the
// key is missing or unusable, and the patch field it stands for. The preset loader and writer, and the
// offline renderer's --set, all go through it.
#pragma once

#include <string>

class IniFile;

// Sections "preset", "preset_a", "preset_b", "eq_a", "eq_b". Sets one key from its text value with the
// loader's meaning (derived values follow). Returns 0; -1 for an unknown section or key; -2 for a value
// that is not a number of the key's kind, lies outside its range, or (for "sample") names no listed IR; then
// nothing changes.
int preset_key_set(const char* section, const char* key, const char* value);

// Loads every key of a preset document into the patch, in the order the file format gives. A missing key,
// and one whose value is not a number of its kind or lies outside its range (NaN and infinities too),
// gets the key's default; an unusable value is also reported with a WARN naming the file. Each slot's
// "sample" is looked up by path in the IR list (find_ir_by_path). Main thread.
void preset_keys_load(const IniFile& doc, const char* path);

// Writes the current patch as a preset document: six sections in the file format's order.
void preset_keys_store(IniFile* doc);

// One line per key with its kind and range, for a --help text.
const char* preset_key_help();
