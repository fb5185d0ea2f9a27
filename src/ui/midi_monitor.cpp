// The monitor's screen: the parsers publish the last message word by word; the monitor compares it with
// the copy it drew and keeps its own short history.
#include "ui/midi_monitor.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "display/gfx.h"
#include "display/text.h"
#include "midi/midi_parser.h"
#include "midi/usb_midi.h"
#include "panel/mcu_link.h"

namespace {

// HISTORY is how many older messages stay listed under the current one, and HISTORY_COLOURS is
// indexed by age, from the newest (0) to the oldest (2).
constexpr auto RELAXED = std::memory_order_relaxed;
constexpr int HISTORY = 3;
// The older a message, the darker its lines.
constexpr uint16_t HISTORY_COLOURS[HISTORY] = {0x630C, 0x4208, COLOUR_GREY};
// When a first line is longer than MIDI_MONITOR_LINE, its first 14 characters stay and two spaces
// are written at index 14, so the line ends up exactly 16 characters long.
constexpr int CUT_KEEP = 14;

struct Message {
    int kind = MIDI_KIND_NONE;
    int data1 = 0, data2 = 0, channel = 0;
    // The defaulted comparison checks all four fields, so a message repeated with the same kind,
    // data and channel counts as unchanged and adds nothing to the history.
    bool operator==(const Message&) const = default;
};

Message drawn;  // the message drawn last
MidiMonitorLines history[HISTORY] = {};

// Reads the four words the parsers publish for the last message and puts them into one value that
// can be compared with the one drawn last.
Message last_message() {
    Message m;
    m.kind = midi_last_message.kind.load(RELAXED);
    m.data1 = midi_last_message.data1.load(RELAXED);
    m.data2 = midi_last_message.data2.load(RELAXED);
    m.channel = midi_last_message.channel.load(RELAXED);
    return m;
}

void draw_lines(const MidiMonitorLines& lines, int y) {
    gfx_text(lines.first, 0, y);
    gfx_text(lines.second, 8, y + 8);
}

}  // namespace

void midi_note_name(int note, char (&out)[16]) {
    static constexpr const char* NAMES[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                              "F#", "G",  "G#", "A",  "A#", "B"};
    // The note is clamped to 0..127, note % 12 picks the name and note / 12 - 1 gives the octave.
    // For example, 60 gives "C" and 4, so "C4"; 127 gives "G" and 9, so "G9".
    note = std::clamp(note, 0, 127);
    snprintf(out, sizeof out, "%s%d", NAMES[note % 12], note / 12 - 1);
}

MidiMonitorLines midi_monitor_lines(int kind, int data1, int data2, int channel) {
    MidiMonitorLines l{};
    char note[16];
    switch (kind) {
        case MIDI_KIND_NOTE:
            midi_note_name(data1, note);
            snprintf(l.first, sizeof l.first, "NOTE %s VEL %i", note, data2);
            break;
        case MIDI_KIND_CC:
            snprintf(l.first, sizeof l.first, "CC %i VAL %i", data1, data2);
            break;
        case MIDI_KIND_PC:
            snprintf(l.first, sizeof l.first, "PC %i", data1);
            break;
        default:
            break;
    }
    // Example: a note 1 at velocity 127 gives "NOTE C#-1 VEL 127", which is 17 characters. It
    // becomes "NOTE C#-1 VEL" followed by three spaces, and the second line becomes "127 CHANNEL
    // 1". The channel is stored from 0 and printed from 1.
    if (static_cast<int>(strlen(l.first)) > MIDI_MONITOR_LINE) {
        snprintf(l.first + CUT_KEEP, sizeof l.first - CUT_KEEP, "  ");
        snprintf(l.second, sizeof l.second, "%i CHANNEL %i", data2, channel + 1);
    } else {
        snprintf(l.second, sizeof l.second, "CHANNEL %i", channel + 1);
    }
    return l;
}

bool midi_monitor_draw(bool force) {
    const Message now = last_message();
    const bool changed = !(now == drawn);
    // The frame is left as it is only when the message is unchanged and no full draw was asked
    // for.
    if (!changed && !force) return false;
    if (changed) {
        // The message shown so far moves down into the history; a redraw of the same message then shows it
        // once, not a second time as its own history.
        for (int i = HISTORY - 1; i > 0; --i)
            history[i] = history[i - 1];
        history[0] = midi_monitor_lines(drawn.kind, drawn.data1, drawn.data2, drawn.channel);
        // With no message yet, the lines would still say "CHANNEL 1", so the history slot is
        // blanked instead.
        if (drawn.kind == MIDI_KIND_NONE) history[0] = MidiMonitorLines{};
        drawn = now;
    }
    gfx_clear();
    gfx_set_colour(COLOUR_WHITE);
    gfx_text("MIDI MONITOR", 0, 0);
    gfx_text(usb_midi_active.load(RELAXED) != 0 ? "USBMIDI ACTIVE" : "USBMIDI INACTIVE", 0, 16);
    gfx_text(mcu_trs_midi_capable() ? "TRSMIDI ACTIVE" : "TRSMIDI INACTIVE", 0, 28);
    const MidiMonitorLines current = midi_monitor_lines(now.kind, now.data1, now.data2, now.channel);
    draw_lines(current, 48);
    for (int i = 0; i < HISTORY; ++i) {
        gfx_set_colour(HISTORY_COLOURS[i]);
        draw_lines(history[i], 64 + 16 * i);
    }
    gfx_set_colour(COLOUR_WHITE);
    gfx_text("SELECT TO RETURN", 0, 120);
    return true;
}

void midi_monitor_reset() {
    // The history is emptied along with the drawn copy, so the next message finds nothing to push
    // down.
    drawn = Message{};
    for (MidiMonitorLines& h : history)
        h = MidiMonitorLines{};
}
