// Where the panel link sends what it decodes: one table of handlers, all called on the panel thread.
#pragma once

#include <stdint.h>

// A null entry is skipped.
struct McuHandlers {
    void (*button)(int id, bool pressed);  // id 0..4
    void (*pot)(int id, int value);        // id 0..19, the reading as sent (12 bits)
    void (*encoder)(int id, int steps);    // id 0; the sign gives the direction
    void (*midi_byte)(uint8_t byte);       // TRS MIDI, every byte in order
    void (*panel_tick)();                  // the panel timers, once per poll
    void (*pot_display_tick)();            // the pot display timers, once per poll
};

// The unit's table. Pots and the pot display timer go to the controls; buttons, the encoder and TRS MIDI
// bytes are logged at DEBUG until the modules that act on them exist.
extern const McuHandlers MCU_DISPATCH;
