// Creating the unit's long-lived threads with their names and real-time priorities.
#pragma once

#include <pthread.h>

constexpr int MAIN_PRIORITY = 9;
constexpr int AUDIO_PRIORITY = 49;
constexpr int MCU_PRIORITY = 30;

// Switches the calling (main) thread to SCHED_FIFO at MAIN_PRIORITY; threads created afterwards inherit
// it. Where the platform gives no real-time rights this is one WARN and nothing changes.
void set_main_thread_fifo();

// Creates a thread running entry(arg) with default attributes (it inherits the creator's scheduling),
// raises it to SCHED_FIFO priority (0: leaves it as it is) and names it. A failed creation or naming is
// FATAL with create_failure ("%d": the error) or the naming message; a refused priority is reported through
// the platform with priority_failure ("%d", "%s": the error and its text).
pthread_t start_thread(void* (*entry)(void*), void* arg, const char* name, int priority,
                       const char* create_failure, const char* priority_failure);
