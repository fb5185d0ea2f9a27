// A host has no service manager watching the simulator: nothing to report.
#include "platform/watchdog.h"

void watchdog_ready() {}

void watchdog_feed() {}

void watchdog_extend(unsigned) {}
