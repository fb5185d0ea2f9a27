// A host user may have no real-time rights: the unit then runs at normal priority, with one warning.
#include "platform/realtime.h"

#include <atomic>

#include "log/log.h"
#include "platform/sim/sandbox.h"

namespace {

std::atomic<bool> wanted{true};

}  // namespace

void realtime_refused(const char* message) {
    debug_log(LOG_WARN, "%s (no real-time rights here: running at normal priority)", message);
}

bool realtime_scheduling() {
    return wanted.load(std::memory_order_relaxed);
}

void sim_set_realtime_scheduling(bool on) {
    wanted.store(on, std::memory_order_relaxed);
}
