// USB MIDI ports. Only this seam talks to ALSA raw MIDI, so a host can feed virtual ports.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct RawMidiPort;

// Opens "hw:N,0,P" duplex and non-blocking. 0 or a negative error code.
int rawmidi_open(const char* name, RawMidiPort** input, RawMidiPort** output);
// Bytes read, -EAGAIN when nothing is pending, or another negative error code.
ssize_t rawmidi_read(RawMidiPort* port, uint8_t* buffer, size_t size);
ssize_t rawmidi_write(RawMidiPort* port, const uint8_t* buffer, size_t size);
int rawmidi_close(RawMidiPort* port);
const char* rawmidi_strerror(int error);
