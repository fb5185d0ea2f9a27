// The simulator's USB MIDI device: plugged with 1 to 4 ports, fed with bytes, unplugged.
#pragma once

#include <stddef.h>
#include <stdint.h>

void sim_usb_midi_plug(int ports);
void sim_usb_midi_unplug();
// Queues bytes for port 0's input; returns how many fitted (none while nothing is plugged in).
size_t sim_usb_midi_send(const uint8_t* data, size_t count);
// Bytes sent to the plugged device that the unit has not read yet.
bool sim_usb_midi_pending();
bool sim_usb_midi_plugged();
