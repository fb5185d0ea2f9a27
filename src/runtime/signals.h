// Signal handlers of the process and the quit request they raise.
#pragma once

#include "model/patch.h"  // quit_requested, which the handlers raise

// Installs the SIGSEGV, SIGTRAP, SIGINT and SIGTERM handlers, in that order.
void install_signal_handlers();
