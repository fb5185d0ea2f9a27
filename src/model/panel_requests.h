// What other threads ask of the panel thread, which owns the panel's state: the slots' bypass flags with
// their LEDs, the shift state with its LED, the expression pedal's modulation. A bounded lock-free queue
// the panel thread drains at every tick.
#pragma once

#include <stdint.h>

enum PanelRequestKind : int {
    PANEL_SET_BYPASS = 1,        // slot; on: 1 makes the slot active, 0 bypasses it
    PANEL_CLEAR_SHIFT = 2,       // shift off and its LED dark (DIRECT SHIFT was switched on)
    PANEL_RESET_MODULATION = 3,  // every modulation term cleared (the expression mapping changed)
};

struct PanelRequest {
    PanelRequestKind kind = PANEL_SET_BYPASS;
    int slot = 0;
    int on = 0;
};

// Any thread. False when the queue is full (the request is dropped and counted).
bool panel_request_post(const PanelRequest& request);
// The panel thread: the oldest waiting request, or false.
bool panel_request_take(PanelRequest* out);
uint32_t panel_requests_dropped();
