// The panel's shift layer: set by the shift button on the panel thread, read by the controls and the
// encoder. It starts off.
#pragma once

#include <stdint.h>

#include <atomic>

inline std::atomic<uint8_t> panel_shift{0};
