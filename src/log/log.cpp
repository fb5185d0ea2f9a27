// Line-per-message logging to standard output; FATAL is the system's only way of giving up.
#include "log/log.h"

#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/mpsc_queue.h"

namespace {

constexpr int MESSAGE_BYTES = 512;  // 511 characters and the terminator; longer messages are cut
constexpr size_t RING_LINES = 256;  // lines real-time threads may leave between two drains

struct RingLine {
    int level;
    double seconds;
    char message[MESSAGE_BYTES];
};

timespec process_start() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Until debug_log_create restarts it, the clock runs from process start, so a line logged by a host tool
// before the unit's start-up still shows a sensible time.
timespec debug_log_start = process_start();
pthread_mutex_t debug_log_lock = PTHREAD_MUTEX_INITIALIZER;
MpscQueue<RingLine, RING_LINES> ring;
thread_local bool realtime_thread = false;

const char* level_name(int level) {
    switch (level) {
        case LOG_DEBUG:
            return "DEBUG";
        case LOG_INFO:
            return "INFO";
        case LOG_WARN:
            return "WARN";
        default:
            return "";
    }
}

double seconds_since(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
}

void print_line(int level, double seconds, const char* message) {
    printf("[ORVO %s] t[%f]: %s\n", level_name(level), seconds, message);
}

// Under debug_log_lock, which makes the caller the ring's one consumer.
void drain_locked() {
    static RingLine line;
    while (ring.take(&line))
        print_line(line.level, line.seconds, line.message);
    const uint32_t dropped = ring.take_dropped();
    if (dropped > 0) {
        char text[96];
        snprintf(text, sizeof text, "[%u] log lines of real-time threads dropped: the ring was full",
                 dropped);
        print_line(LOG_WARN, seconds_since(debug_log_start), text);
    }
}

}  // namespace

void debug_log_create() {
    fputs("debug_log_create\n", stdout);
    clock_gettime(CLOCK_MONOTONIC, &debug_log_start);
    fflush(stdout);
    // The lock is initialised statically: threads started before this call (the simulator's web front
    // panel) may already be logging, and a lock must never be initialised again while in use.
}

double debug_log_time() {
    return seconds_since(debug_log_start);
}

void debug_log(int level, const char* format, ...) {
    char message[MESSAGE_BYTES];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    if (level == LOG_FATAL) {
        // No lock: a FATAL must get out even while another thread holds it.
        printf("\n[ORVO FATAL]: %s\n", message);
        fflush(stdout);
        raise(SIGTRAP);
        exit(-1);
    }
    if (realtime_thread) {
        RingLine line;
        line.level = level;
        line.seconds = seconds_since(debug_log_start);
        memcpy(line.message, message, sizeof line.message);
        ring.post(line);
        return;
    }
    pthread_mutex_lock(&debug_log_lock);
    drain_locked();
    print_line(level, seconds_since(debug_log_start), message);
    // Whole lines reach a pipe at once, so a watcher or a crash report never misses the last ones.
    fflush(stdout);
    pthread_mutex_unlock(&debug_log_lock);
}

void debug_log_realtime_thread(bool realtime) {
    realtime_thread = realtime;
}

void debug_log_drain() {
    pthread_mutex_lock(&debug_log_lock);
    drain_locked();
    fflush(stdout);
    pthread_mutex_unlock(&debug_log_lock);
}
