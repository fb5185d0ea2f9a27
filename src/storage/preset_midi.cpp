// Reads one preset's MIDI code through the INI reader.
#include "storage/preset_midi.h"

#include "log/log.h"
#include "storage/ini.h"

int get_preset_midi(const char* path) {
    IniFile doc;
    if (!ini_read(path, doc)) {
        debug_log(LOG_WARN, "get_preset_midi(): failed to load ini file: %s", path);
        return 0;
    }
    int32_t midi = 0;
    const IniSection* section = doc.find("preset");
    if (section) ini_get_int(*section, "midi", midi);
    // Only a code a preset can hold may take part in MIDI selection; anything else is a damaged file.
    if (midi < 0 || midi > PRESET_MIDI_MAX) {
        debug_log(LOG_WARN, "get_preset_midi(): [%s] holds midi [%d], outside 0..%d: taken as 0", path,
                  static_cast<int>(midi), PRESET_MIDI_MAX);
        return 0;
    }
    return midi;
}
