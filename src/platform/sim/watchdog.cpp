// A host has no service manager watching the simulator: nothing is reported, but a stretch is kept for the
// tests to see that a long step asked for one.
#include "platform/watchdog.h"
#include "platform/sim/sandbox.h"

namespace {

unsigned stretch_seconds = 0;  // main thread only, like the calls

}  // namespace

void watchdog_ready() {}

void watchdog_feed() {
    stretch_seconds = 0;
}

void watchdog_extend(unsigned seconds) {
    stretch_seconds = seconds;
}

unsigned sim_watchdog_stretch() {
    return stretch_seconds;
}
