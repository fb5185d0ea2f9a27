// The keys of a preset file and what each sets in the patch, shared by the preset loader and the
// offline renderer's --set.
#pragma once

// Sections "preset", "preset_a", "preset_b", "eq_a", "eq_b". Sets one key from its text value with the
// loader's meaning (derived values follow). Returns 0; -1 for an unknown section or key; -2 for a value
// that is not a number of the key's kind or lies outside its range, in which case nothing changes.
int preset_key_set(const char* section, const char* key, const char* value);

// One line per key with its kind and range, for a --help text.
const char* preset_key_help();
