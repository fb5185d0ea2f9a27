// The one settings record and its start-up values.
#include "model/settings.h"

SystemSettings system_settings;

// These are the same values the field initialisers give, so a reset record matches a newly built
// one. Each store is relaxed, so other threads may see the fields change one at a time.
void settings_reset() {
    constexpr auto RELAXED = std::memory_order_relaxed;
    system_settings.direct_shift.store(1, RELAXED);
    system_settings.auto_exit.store(1, RELAXED);
    system_settings.pickups.store(0, RELAXED);
    system_settings.saver.store(SAVER_START, RELAXED);
    system_settings.contrast.store(CONTRAST_START, RELAXED);
    system_settings.rec_mode.store(0, RELAXED);
    system_settings.midi_chan.store(0, RELAXED);
    system_settings.reverse_int_ext_order.store(0, RELAXED);
}
