// The current screen's change, which also lights the panel backlight.
#include "ui/screens.h"

#include "log/log.h"
#include "model/mcu_commands.h"

void screen_change(int id) {
    mcu_send_backlight(0xFF);
    debug_log(LOG_INFO, "screen_change([%d])", id);
    screen_id.store(id, std::memory_order_relaxed);
    idle_frames.store(0, std::memory_order_relaxed);
}
