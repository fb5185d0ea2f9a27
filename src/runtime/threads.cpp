// Thread start-up: default attributes, a real-time priority where the platform grants one, a name.
#include "runtime/threads.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>

#include "log/log.h"
#include "platform/realtime.h"

void set_main_thread_fifo() {
    if (!realtime_scheduling()) return;
    pthread_attr_t attr;
    sched_param param{};
    if (pthread_attr_init(&attr) != 0) debug_log(LOG_FATAL, "pthread_attr_init failed");
    if (pthread_attr_getschedparam(&attr, &param) != 0)
        debug_log(LOG_FATAL, "pthread_attr_getschedparam failed");
    // A priority is only valid together with a real-time policy: the C library refuses 9 for SCHED_OTHER.
    if (pthread_attr_setschedpolicy(&attr, SCHED_FIFO) != 0)
        debug_log(LOG_FATAL, "pthread_attr_setschedparam failed");
    param.sched_priority = MAIN_PRIORITY;
    if (pthread_attr_setschedparam(&attr, &param) != 0)
        debug_log(LOG_FATAL, "pthread_attr_setschedparam failed");
    pthread_attr_destroy(&attr);
    // On Linux sched_setscheduler with pid 0 changes the calling thread only.
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0) realtime_refused("sched_setscheduler failed");
}

pthread_t start_thread(void* (*entry)(void*), void* arg, const char* name, int priority,
                       const char* create_failure, const char* priority_failure) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) debug_log(LOG_FATAL, "pthread_attr_init(%s) failed", name);
    pthread_t thread{};
    int err = pthread_create(&thread, &attr, entry, arg);
    if (err != 0) debug_log(LOG_FATAL, create_failure, err);
    pthread_attr_destroy(&attr);
    if (priority > 0 && realtime_scheduling()) {
        err = pthread_setschedprio(thread, priority);
        if (err != 0) {
            char message[256];
            snprintf(message, sizeof message, priority_failure, err, strerror(err));
            realtime_refused(message);
        }
    }
    err = pthread_setname_np(thread, name);
    if (err != 0) debug_log(LOG_FATAL, "pthread_setname_np failed [%d] [%.128s]", err, strerror(err));
    return thread;
}
