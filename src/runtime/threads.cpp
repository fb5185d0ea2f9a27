// Thread start-up and shutdown. Threads inherit SCHED_FIFO 9 from the main thread; the audio thread is
// raised to 49 and the MCU thread to 30, and the compute threads drop to the normal policy themselves.
#include "runtime/threads.h"

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include "convolution/conv_system.h"
#include "log/log.h"
#include "panel/mcu_link.h"
#include "platform/realtime.h"

AudioThreadControl audio_control;

namespace {

constexpr int MAIN_PRIORITY = 9;
constexpr int AUDIO_PRIORITY = 49;
constexpr int MCU_PRIORITY = 30;

pthread_t rec_pthread;
pthread_t compute_pthread[2];
pthread_t mcu_pthread;
pthread_attr_t tattr_rec;
pthread_attr_t tattr_compute;
pthread_attr_t tattr_mcu;

void set_main_thread_fifo() {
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

void raise_priority(pthread_t thread, int priority, const char* failure_format) {
    int err = pthread_setschedprio(thread, priority);
    if (err != 0) {
        char message[256];
        snprintf(message, sizeof message, failure_format, err, strerror(err));
        realtime_refused(message);
    }
}

void name_thread(pthread_t thread, const char* name) {
    int err = pthread_setname_np(thread, name);
    if (err != 0) debug_log(LOG_FATAL, "pthread_setname_np failed [%d] [%.128s]", err, strerror(err));
}

}  // namespace

void liborvo_start_threads() {
    debug_log(LOG_INFO, "liborvo_start_threads()");
    debug_log(LOG_INFO, "policy [%d], min prio [%d] max prio [%d]", SCHED_FIFO,
              sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    set_main_thread_fifo();

    if (pthread_attr_init(&tattr_rec) != 0) debug_log(LOG_FATAL, "pthread_attr_init(tattr_rec) failed");
    audio_control.quit.store(0, std::memory_order_relaxed);
    audio_control.resync.store(0, std::memory_order_relaxed);
    if (pthread_create(&rec_pthread, &tattr_rec, pcm_read, &audio_control) != 0) {
        debug_log(LOG_FATAL, "pthread_create(rec_pthread) failed");
    }
    raise_priority(rec_pthread, AUDIO_PRIORITY, "pthread_setschedprio rec failed [%d] [%s]");
    name_thread(rec_pthread, "ORVO audio");

    if (pthread_attr_init(&tattr_compute) != 0)
        debug_log(LOG_FATAL, "pthread_attr_init(tattr_compute) failed");
    ConvSystem* systems[2] = {&conv_system_a, &conv_system_b};
    const char* names[2] = {"ORVO compute1", "ORVO compute2"};
    for (int i = 0; i < 2; ++i) {
        int err = pthread_create(&compute_pthread[i], &tattr_compute, compute_thread, systems[i]);
        if (err != 0) debug_log(LOG_FATAL, "pthread_create(compute_pthread) failed [%d]", err);
        name_thread(compute_pthread[i], names[i]);
    }

    if (pthread_attr_init(&tattr_mcu) != 0) debug_log(LOG_FATAL, "pthread_attr_init(tattr_compute) failed");
    int err = pthread_create(&mcu_pthread, &tattr_mcu, mcu_thread, nullptr);
    if (err != 0) debug_log(LOG_FATAL, "pthread_create(mcu_pthread) failed [%d]", err);
    raise_priority(mcu_pthread, MCU_PRIORITY, "pthread_setschedprio compute failed [%d] [%s]");
    name_thread(mcu_pthread, "ORVO MCU");

    set_main_thread_fifo();
    debug_log(LOG_INFO, "liborvo_start_threads() done..");
}

void stop_threads() {
    audio_control.quit.store(1, std::memory_order_relaxed);
    debug_log(LOG_INFO, "cancelling mcu thread..");
    mcu_thread_cancel();
    debug_log(LOG_INFO, "cancelling compute threads..");
    compute_thread_cancel(&conv_system_a);
    compute_thread_cancel(&conv_system_b);
    debug_log(LOG_INFO, "joining mcu thread..");
    pthread_join(mcu_pthread, nullptr);
    debug_log(LOG_INFO, "joining rec thread..");
    pthread_join(rec_pthread, nullptr);
    debug_log(LOG_INFO, "joining compute threads..");
    pthread_join(compute_pthread[0], nullptr);
    pthread_join(compute_pthread[1], nullptr);
}
