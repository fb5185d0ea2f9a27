// The simulator's front panel in a web browser: one page, served by the simulator, that shows the emulated
// LCD as the unit flushes it, the panel's LEDs and backlight as the unit commands them, and the unit's log;
// that plays what the virtual codec plays and can feed its input; and whose knobs, switches, encoder, MIDI,
// stick and service-key controls become the virtual panel's events (the same bytes and host actions as a
// panel script's). Its thread pulls everything it shows at its own tick; nothing waits for a browser.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/codec/codec_tap.h"
#include "platform/sim/panel_script.h"
#include "platform/sim/text_ring.h"

struct WebPanelOptions {
    std::string address = "127.0.0.1";  // dotted IPv4
    int port = 0;                       // 0: any free port
    std::string sticks_dir;             // the folders offered as USB sticks are its subfolders
    CodecTap* tap = nullptr;            // the codec's monitor and line-in; nullptr: no sound
    TextRing* unit_log = nullptr;       // the unit's log lines; nullptr: none
    std::function<bool()> unit_ready;   // the unit takes panel events; empty: at once
};

// Listens and starts the panel's thread. 0, or -1 with the reason in *error.
int web_panel_start(const WebPanelOptions& options, std::string* error);
int web_panel_port();
void web_panel_stop();

// A command from the page, in the words of a panel script's event without its time ("pot 4 2048",
// "stick-plug usb0 NAME"), or one of the page's own ("audio on", "input live", "sticks").
struct WebCommand {
    enum Kind { EVENT, AUDIO, INPUT, STICKS } kind = EVENT;
    PanelEvent event;  // EVENT: ready to post; a stick's NAME is resolved to its folder
    bool on = false;   // AUDIO: stream the output; INPUT: the page's line-in instead of the codec's source
};
constexpr size_t WEB_COMMAND_MAX = 512;  // bytes

// Checks a command as outside input. 0, or -1 with the reason in *error.
int web_command_parse(const std::string& text, const std::string& sticks_dir, WebCommand* command,
                      std::string* error);
// The subfolders of dir offered as sticks: real folders (not links) named with 1..64 of A-Z a-z 0-9 . _ + -
// (not starting with '.'), sorted.
std::vector<std::string> web_stick_folders(const std::string& dir);
