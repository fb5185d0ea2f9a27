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
    if (doc.has_section("preset")) ini_get_int(doc.section("preset"), "midi", midi);
    return midi;
}
