// Signal handlers of the process and the quit request they raise.
#pragma once

#include <stdint.h>

#include <atomic>

// 1 asks the main loop to end at its next frame (SIGINT, SIGTERM, a finished firmware update).
extern std::atomic<uint8_t> quit_requested;

// Installs the SIGSEGV, SIGTRAP, SIGINT and SIGTERM handlers, in that order.
void install_signal_handlers();
