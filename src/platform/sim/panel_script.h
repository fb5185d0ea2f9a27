// Scripts for the virtual panel: timed control events, one per line, and the microcontroller's bytes for
// each.
//
//   at SECONDS pot ID VALUE     pot or CV input ID 0..19 reads VALUE 0..4095
//   at SECONDS press ID         button ID 0..4 goes down (0 footswitch A, 1 footswitch B, 2 audition,
//   at SECONDS release ID       3 shift, 4 encoder push) or comes up
//   at SECONDS turn STEPS       encoder, -32768..32767 steps, the sign gives the direction
//   at SECONDS midi BYTE...     bytes from the TRS MIDI socket, in hex (90 40 64)
//   at SECONDS raw BYTE...      any bytes on the wire, in hex
//
// SECONDS count from the unit's start. Everything from '#' to the end of a line is a comment.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class PanelEventKind { POT, PRESS, RELEASE, TURN, MIDI, RAW };

struct PanelEvent {
    double at = 0;  // seconds since the unit started
    PanelEventKind kind = PanelEventKind::RAW;
    int id = 0;                  // pot or button id
    int value = 0;               // pot reading or encoder steps
    std::vector<uint8_t> bytes;  // midi and raw
    int line = 0;                // where the script says it
};

// Parses a whole script into events ordered by time (events at the same time keep the script's order).
// Returns 0, or -1 with "line N: reason" in *error and *events untouched.
int panel_script_parse(const std::string& text, std::vector<PanelEvent>* events, std::string* error);

// Reads and parses the script at a host path; a file that cannot be read is an error too.
int panel_script_load(const std::string& path, std::vector<PanelEvent>* events, std::string* error);

// The bytes the microcontroller sends for the event, as it would put them on the wire.
std::vector<uint8_t> panel_event_bytes(const PanelEvent& event);
