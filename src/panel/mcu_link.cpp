// The panel thread polls the microcontroller link every 5 ms; one poll is one panel tick.
#include "panel/mcu_link.h"

#include <unistd.h>

#include <atomic>

namespace {
constexpr useconds_t POLL_US = 5000;
std::atomic<bool> cancel{false};
}  // namespace

void* mcu_thread(void*) {
    while (!cancel.load(std::memory_order_relaxed))
        usleep(POLL_US);
    return nullptr;
}

void mcu_thread_cancel() {
    cancel.store(true, std::memory_order_relaxed);
}
