// The slots' compute threads. They leave real-time scheduling to the audio side and poll their slot
// every 5 ms; loading and rendering responses is added to this poll by the slot module.
#include "convolution/conv_system.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

ConvSystem conv_system_a{0};
ConvSystem conv_system_b{1};

namespace {
constexpr useconds_t POLL_US = 5000;
}

void* compute_thread(void* arg) {
    auto* system = static_cast<ConvSystem*>(arg);
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    while (!system->cancel.load(std::memory_order_relaxed))
        usleep(POLL_US);
    return nullptr;
}

void compute_thread_cancel(ConvSystem* system) {
    system->cancel.store(true, std::memory_order_relaxed);
}
