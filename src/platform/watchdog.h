// The service manager's watchdog. The unit reports once that start-up is done, then the main loop feeds the
// watchdog every frame; a unit that stops feeding it is killed and restarted. Main thread only.
#pragma once

// Start-up is done: the service counts as started (which also confirms a newly installed release).
void watchdog_ready();

// The main loop is alive. Cheap enough for every frame: the board passes it on a few times per watchdog
// interval, and not at all when the service has no watchdog.
void watchdog_feed();

// The next step keeps the main loop away for up to `seconds` (a firmware install runs synchronously): the
// watchdog waits that long once, and the next feed restores its interval.
void watchdog_extend(unsigned seconds);
