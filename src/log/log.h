// The one logging call: a line per message on standard output, with level name and time since start.
#pragma once

enum LogLevel : int { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARN = 2, LOG_FATAL = 3 };

// Must run before the first message; prints "debug_log_create" and starts the clock.
void debug_log_create();

// printf-style. FATAL prints, flushes and raises SIGTRAP: it does not return.
void debug_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Seconds since debug_log_create, without taking the log lock.
double debug_log_time();
