// The one settings record and its start-up values.
#include "model/settings.h"

SystemSettings system_settings;

void settings_reset() {
    system_settings.auto_exit.store(1, std::memory_order_relaxed);
    system_settings.saver.store(SAVER_START, std::memory_order_relaxed);
    system_settings.contrast.store(CONTRAST_START, std::memory_order_relaxed);
}
