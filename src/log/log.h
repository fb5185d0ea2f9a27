// The one logging call: a line per message on standard output, with level name and time since start.
#pragma once

enum LogLevel : int { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARN = 2, LOG_FATAL = 3 };

// Must run before the first message; prints "debug_log_create" and starts the clock.
void debug_log_create();

// printf-style. FATAL prints, flushes and raises SIGTRAP: it does not return.
void debug_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Seconds since debug_log_create, without taking the log lock.
double debug_log_time();

// Marks the calling thread as real-time (the audio thread, the convolver's layer workers): from then on its
// lines never block. They go into a lock-free ring with their time of logging, and are printed, in the same
// format, by the next line another thread logs or by debug_log_drain. A full ring drops lines; they are
// counted and reported in one WARN. false unmarks the thread.
void debug_log_realtime_thread(bool realtime);
// Prints what real-time threads left in the ring, and the WARN for dropped lines. Any other thread; the main
// loop calls it every frame, and shutdown once more.
void debug_log_drain();
