// A host user may have no real-time rights: the unit then runs at normal priority, with one warning.
#include "platform/realtime.h"
#include "log/log.h"

void realtime_refused(const char* message) {
    debug_log(LOG_WARN, "%s (no real-time rights here: running at normal priority)", message);
}
