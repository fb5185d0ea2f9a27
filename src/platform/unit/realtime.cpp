// On the board a refused real-time request means the audio cannot keep time: give up.
#include "platform/realtime.h"
#include "log/log.h"

void realtime_refused(const char* message) {
    debug_log(LOG_FATAL, "%s", message);
}

bool realtime_scheduling() {
    return true;
}
