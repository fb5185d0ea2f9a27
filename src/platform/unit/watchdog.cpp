// The board's service manager (systemd) through sd_notify: "READY=1" once, then "WATCHDOG=1" at a quarter of
// the interval it asked for in WATCHDOG_USEC. Without NOTIFY_SOCKET (started by hand) every call is a no-op.
#include "platform/watchdog.h"

#include <stdint.h>
#include <stdio.h>
#include <systemd/sd-daemon.h>
#include <time.h>

namespace {

uint64_t interval_us = 0;  // the service's watchdog interval; 0 when it has none
uint64_t last_sent_us = 0;
bool extended = false;  // the interval was stretched by watchdog_extend and must be restored

uint64_t now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

void send_interval(uint64_t usec) {
    char message[64];
    snprintf(message, sizeof message, "WATCHDOG_USEC=%llu\nWATCHDOG=1",
             static_cast<unsigned long long>(usec));
    sd_notify(0, message);
    last_sent_us = now_us();
}

}  // namespace

void watchdog_ready() {
    sd_notify(0, "READY=1");
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) interval_us = usec;
}

void watchdog_feed() {
    if (interval_us == 0) return;
    if (extended) {
        extended = false;
        send_interval(interval_us);
        return;
    }
    const uint64_t now = now_us();
    // Every frame would wake the service manager 60 times a second for nothing.
    if (last_sent_us != 0 && now - last_sent_us < interval_us / 4) return;
    sd_notify(0, "WATCHDOG=1");
    last_sent_us = now;
}

void watchdog_extend(unsigned seconds) {
    if (interval_us == 0) return;
    send_interval(static_cast<uint64_t>(seconds) * 1000000u);
    extended = true;
}
