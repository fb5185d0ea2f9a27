// One impulse-response slot (A or B) and its compute thread.
#pragma once

#include <atomic>

struct ConvSystem {
    int slot;                         // 0 for A, 1 for B
    std::atomic<bool> cancel{false};  // set at shutdown; the compute thread ends at its next poll
};

extern ConvSystem conv_system_a;
extern ConvSystem conv_system_b;

// Thread entry; arg is the ConvSystem. Runs under the normal time-sharing policy and polls the slot
// every 5 ms until cancelled.
void* compute_thread(void* arg);
void compute_thread_cancel(ConvSystem* system);
