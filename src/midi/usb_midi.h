// USB MIDI ports: found and opened on the main thread (at start-up and after each device notice), handed
// over to the audio thread, which polls them once per period and parses what they bring. A read error on the
// audio thread only marks the ports failed; the main thread closes them and waits for the next notice.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

constexpr int USB_MIDI_PORTS = 4;
// At most this many bytes are parsed per period: a flooding device costs a fixed share of a period, and
// the rest waits for the next periods (64 bytes a period is 48 000 bytes a second).
constexpr int USB_MIDI_BYTES_PER_PERIOD = 64;

// Whether port 0 of the ports the audio thread holds is open; written by the audio thread every period.
extern std::atomic<uint8_t> usb_midi_active;

// Main thread: searches cards 1..9 for a device, opens its ports 0..3 duplex and non-blocking and offers
// them to the audio thread (the ports it held before are closed once it has let go of them). 0 when all four
// opened, -1 otherwise (the ports that opened are used).
int alsamidi_open();
// Main thread: no ports for the audio thread; they are closed once it has let go of them.
void alsamidi_close();
// Whether the audio thread holds an open port 0.
bool alsamidi_input_open();
// Main thread: the bytes to every open output port.
void alsamidi_write(const uint8_t* bytes, size_t n);

// Audio thread, once per period: takes the ports the main thread offers, then reads and parses up to
// USB_MIDI_BYTES_PER_PERIOD bytes.
void usb_midi_poll();
// The next byte from the held ports (0..255), -1 when none has data, -2 after a read error. Audio thread.
int alsamidi_read_byte();

// Main thread, each frame: a device notice reopens the ports; failed ports are closed; ports the audio
// thread has let go of are closed.
void usb_midi_service();
// Whether the audio thread holds what the main thread offered (nothing waits for the next period).
bool usb_midi_handed_over();
