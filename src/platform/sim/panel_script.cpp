// Reading panel scripts and turning their events into the microcontroller's wire bytes.
#include "platform/sim/panel_script.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// Parses a line-based script of timed panel events into PanelEvent values sorted by time, and
// turns each event into the bytes the microcontroller sends. panel_script_load reads a whole file
// and passes the text to panel_script_parse. That function splits each line into words, checks the
// "at SECONDS" prefix and hands the rest to parse_event. Parsing stops at the first bad line and
// reports its number. panel_event_bytes then encodes the panel events, giving no bytes for other
// kinds, and panel_event_is_host picks out host-side events.
constexpr int POT_IDS = 20;
constexpr int POT_MAX = 4095;
constexpr int BUTTON_IDS = 5;
constexpr int MAX_FRAMES = 36000;   // ten minutes of the main loop
constexpr uint8_t MIDI_PAD = 0xFE;  // active sensing: a real-time byte every MIDI receiver passes over

std::vector<std::string> words_of(const std::string& line) {
    // Drops everything from '#' to the end of the line, then splits on whitespace; when there is
    // no '#', find gives npos and the whole line is kept.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

bool parse_seconds(const std::string& word, double* out) {
    char* end = nullptr;
    const double v = strtod(word.c_str(), &end);
    // The whole word must be a finite number of at least 0: "1.5" passes, while "1.5s", "-1" and
    // "inf" fail.
    if (end == word.c_str() || *end != '\0' || !std::isfinite(v) || v < 0) return false;
    *out = v;
    return true;
}

bool parse_int(const std::string& word, long lo, long hi, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(word.c_str(), &end, 10);
    // errno catches values beyond the range of long; lo and hi are inclusive.
    if (end == word.c_str() || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_byte(const std::string& word, uint8_t* out) {
    const char* s = word.c_str();
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    const size_t n = strlen(s);
    // Takes an optional 0x prefix, then one or two hex digits: "7" gives 0x07, while "0x" alone
    // and "100" fail.
    if (n < 1 || n > 2 || strspn(s, "0123456789abcdefABCDEF") != n) return false;
    *out = static_cast<uint8_t>(strtoul(s, nullptr, 16));
    return true;
}

// Fills *event from the words after "at SECONDS"; "" or the reason the line is wrong.
std::string parse_event(const std::vector<std::string>& w, PanelEvent* event) {
    // The caller guarantees at least three words; args counts the words after the verb.
    const std::string& verb = w[2];
    const size_t args = w.size() - 3;
    auto expect_args = [&](size_t n, const char* usage) -> std::string {
        if (args == n) return "";
        // For example, "pot 3" gives "pot needs ID VALUE".
        return verb + (args < n ? " needs " : " takes only ") + usage;
    };
    if (verb == "pot") {
        event->kind = PanelEventKind::POT;
        if (std::string e = expect_args(2, "ID VALUE"); !e.empty()) return e;
        if (!parse_int(w[3], 0, POT_IDS - 1, &event->id)) return "pot id '" + w[3] + "' is not 0..19";
        if (!parse_int(w[4], 0, POT_MAX, &event->value)) return "pot value '" + w[4] + "' is not 0..4095";
        return "";
    }
    if (verb == "press" || verb == "release") {
        event->kind = verb == "press" ? PanelEventKind::PRESS : PanelEventKind::RELEASE;
        if (std::string e = expect_args(1, "ID"); !e.empty()) return e;
        if (!parse_int(w[3], 0, BUTTON_IDS - 1, &event->id)) return "button id '" + w[3] + "' is not 0..4";
        return "";
    }
    if (verb == "turn") {
        event->kind = PanelEventKind::TURN;
        if (std::string e = expect_args(1, "STEPS"); !e.empty()) return e;
        // Limited to int16 because panel_event_bytes sends the steps as two big-endian bytes, so
        // -1 goes out as FF FF.
        if (!parse_int(w[3], INT16_MIN, INT16_MAX, &event->value))
            return "steps '" + w[3] + "' are not -32768..32767";
        return "";
    }
    if (verb == "midi" || verb == "raw") {
        event->kind = verb == "midi" ? PanelEventKind::MIDI : PanelEventKind::RAW;
        if (args == 0) return verb + " needs at least one BYTE";
        for (size_t i = 3; i < w.size(); ++i) {
            uint8_t b = 0;
            if (!parse_byte(w[i], &b)) return "byte '" + w[i] + "' is not hex 00..FF";
            event->bytes.push_back(b);
        }
        return "";
    }
    if (verb == "usbmidi") {
        event->kind = PanelEventKind::USB_MIDI;
        if (args == 0) return verb + " needs at least one BYTE";
        for (size_t i = 3; i < w.size(); ++i) {
            uint8_t b = 0;
            if (!parse_byte(w[i], &b)) return "byte '" + w[i] + "' is not hex 00..FF";
            event->bytes.push_back(b);
        }
        return "";
    }
    if (verb == "usbmidi-plug") {
        event->kind = PanelEventKind::USB_MIDI_PLUG;
        // With no argument, one port is plugged.
        event->value = 1;
        if (args > 1) return verb + " takes only [PORTS]";
        if (args == 1 && !parse_int(w[3], 1, 4, &event->value)) return "ports '" + w[3] + "' are not 1..4";
        return "";
    }
    if (verb == "usbmidi-unplug") {
        event->kind = PanelEventKind::USB_MIDI_UNPLUG;
        return args == 0 ? "" : verb + " takes no arguments";
    }
    if (verb == "stick-plug" || verb == "stick-unplug") {
        const bool plug = verb == "stick-plug";
        event->kind = plug ? PanelEventKind::STICK_PLUG : PanelEventKind::STICK_UNPLUG;
        if (args < 1 || args > (plug ? 2u : 1u))
            return verb + (plug ? " needs usb0|usb1 [DIR]" : " needs usb0|usb1");
        if (w[3] != "usb0" && w[3] != "usb1") return "stick '" + w[3] + "' is not usb0 or usb1";
        event->id = w[3] == "usb1" ? 1 : 0;
        // The optional DIR is kept as text.
        if (args == 2) event->text = w[4];
        return "";
    }
    if (verb == "key") {
        event->kind = PanelEventKind::KEY;
        if (std::string e = expect_args(1, "C"); !e.empty()) return e;
        if (w[3].size() != 1) return "key '" + w[3] + "' is not one character";
        // Stored as unsigned char, so characters above 127 do not become negative.
        event->value = static_cast<unsigned char>(w[3][0]);
        return "";
    }
    if (verb == "frames") {
        event->kind = PanelEventKind::FRAMES;
        if (std::string e = expect_args(1, "N"); !e.empty()) return e;
        if (!parse_int(w[3], 1, MAX_FRAMES, &event->value)) return "frames '" + w[3] + "' are not 1..36000";
        return "";
    }
    return "unknown event '" + verb +
           "' (pot, press, release, turn, midi, raw, usbmidi, usbmidi-plug, usbmidi-unplug, stick-plug, "
           "stick-unplug, key, frames)";
}

}  // namespace

int panel_script_parse(const std::string& text, std::vector<PanelEvent>* events, std::string* error) {
    std::vector<PanelEvent> parsed;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::vector<std::string> w = words_of(line);
        if (w.empty()) continue;
        std::string reason;
        PanelEvent event;
        event.line = number;
        // Words are checked in order: "at", then the time, then the event.
        if (w[0] != "at" || w.size() < 3) {
            reason = "expected 'at SECONDS EVENT ...'";
        } else if (!parse_seconds(w[1], &event.at)) {
            reason = "time '" + w[1] + "' is not a number of seconds, 0 or more";
        } else {
            reason = parse_event(w, &event);
        }
        if (!reason.empty()) {
            *error = "line " + std::to_string(number) + ": " + reason;
            return -1;
        }
        parsed.push_back(std::move(event));
    }
    // A stable sort keeps file order among events with equal times.
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const PanelEvent& a, const PanelEvent& b) { return a.at < b.at; });
    *events = std::move(parsed);
    return 0;
}

int panel_script_load(const std::string& path, std::vector<PanelEvent>* events, std::string* error) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        *error = "cannot read '" + path + "': " + strerror(errno);
        return -1;
    }
    std::string text;
    char buf[4096];
    // Reads the whole file in 4096-byte chunks; a read error just ends the loop.
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    fclose(f);
    return panel_script_parse(text, events, error);
}

std::vector<uint8_t> panel_event_bytes(const PanelEvent& event) {
    // Values go out high byte first: pot value 4095 is sent as 0F FF.
    const auto hi = [](int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); };
    const auto lo = [](int v) { return static_cast<uint8_t>(v & 0xFF); };
    const uint8_t id = static_cast<uint8_t>(event.id);
    switch (event.kind) {
        case PanelEventKind::POT:
            return {0x01, id, hi(event.value), lo(event.value)};
        case PanelEventKind::PRESS:
            return {0x00, id, 0x01};
        case PanelEventKind::RELEASE:
            return {0x00, id, 0x00};
        case PanelEventKind::TURN:
            return {0x02, 0x00, hi(event.value), lo(event.value)};
        case PanelEventKind::MIDI: {
            // The microcontroller forwards TRS MIDI three bytes to a message; a short last group is padded.
            std::vector<uint8_t> out;
            // For example, bytes 90 3C 40 B0 become 03 90 3C 40 03 B0 FE FE.
            for (size_t i = 0; i < event.bytes.size(); i += 3) {
                out.push_back(0x03);
                for (size_t k = i; k < i + 3; ++k)
                    out.push_back(k < event.bytes.size() ? event.bytes[k] : MIDI_PAD);
            }
            return out;
        }
        case PanelEventKind::RAW:
            return event.bytes;
        default:
            // Every other kind produces no wire bytes.
            return {};
    }
}

bool panel_event_is_host(const PanelEvent& event) {
    // Every kind declared at or after USB_MIDI in PanelEventKind counts as a host event, so this
    // depends on the enum's order.
    return event.kind >= PanelEventKind::USB_MIDI;
}
