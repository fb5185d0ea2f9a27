// Scripts for the virtual panel: timed control events, one per line, and the microcontroller's bytes for
// each.
//
//   at SECONDS pot ID VALUE     pot or CV input ID 0..19 reads VALUE 0..4095
//   at SECONDS press ID         button ID 0..4 goes down (0 footswitch A, 1 footswitch B, 2 audition,
//   at SECONDS release ID       3 shift, 4 encoder push) or comes up
//   at SECONDS turn STEPS       encoder, -32768..32767 steps, the sign gives the direction
//   at SECONDS midi BYTE...     bytes from the TRS MIDI socket, in hex (90 40 64)
//   at SECONDS raw BYTE...      any bytes on the wire, in hex
// and events of the host around the panel, which the simulator carries out itself:
//   at SECONDS usbmidi BYTE...          bytes into port 0 of the USB MIDI device, in hex
//   at SECONDS usbmidi-plug [PORTS]     a class-compliant USB MIDI device with 1..4 ports (default 1) appears
//   at SECONDS usbmidi-unplug           it goes
//   at SECONDS stick-plug usb0|usb1 [DIR]  a USB stick appears there, holding a copy of DIR's files if given
//   at SECONDS stick-unplug usb0|usb1   it goes
//   at SECONDS key C                    the single-key service command C, as if typed on the terminal
//   at SECONDS frames N                 the unit's main loop runs N frames before the next event goes out
//                                       (with a free-running codec the audio waits meanwhile): a button
//                                       held across it is held that long on the screen's clock
//
// SECONDS count from the unit's start. Everything from '#' to the end of a line is a comment.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class PanelEventKind {
    POT,
    PRESS,
    RELEASE,
    TURN,
    MIDI,
    RAW,
    // Not on the panel's wire: the host's.
    USB_MIDI,
    USB_MIDI_PLUG,
    USB_MIDI_UNPLUG,
    STICK_PLUG,
    STICK_UNPLUG,
    KEY,
    FRAMES,
};

struct PanelEvent {
    double at = 0;  // seconds since the unit started
    PanelEventKind kind = PanelEventKind::RAW;
    int id = 0;                  // pot or button id; the stick (0 usb0, 1 usb1)
    int value = 0;               // pot reading, encoder steps, USB MIDI ports, the key, main-loop frames
    std::vector<uint8_t> bytes;  // midi, raw and usbmidi
    std::string text;            // stick-plug's folder
    int line = 0;                // where the script says it
};

// Whether the event is the host's (carried out by the simulator) rather than bytes on the panel's wire.
bool panel_event_is_host(const PanelEvent& event);

// Parses a whole script into events ordered by time (events at the same time keep the script's order).
// Returns 0, or -1 with "line N: reason" in *error and *events untouched.
int panel_script_parse(const std::string& text, std::vector<PanelEvent>* events, std::string* error);

// Reads and parses the script at a host path; a file that cannot be read is an error too.
int panel_script_load(const std::string& path, std::vector<PanelEvent>* events, std::string* error);

// The bytes the microcontroller sends for the event, as it would put them on the wire (none for a host
// event).
std::vector<uint8_t> panel_event_bytes(const PanelEvent& event);
