// The MIDI monitor: the last message either MIDI input recognised, the three before it fading below, and
// whether USB and TRS MIDI are there. Main thread.
#pragma once

constexpr int MIDI_MONITOR_LINE = 16;  // characters a line of the monitor shows

// The main loop's draw call for SCREEN_MIDI_MONITOR: true when the frame changed. Unless forced, it draws
// only when the last message differs from the one it drew.
bool midi_monitor_draw(bool force);

// The two lines of a message (kind as MidiKind): "NOTE C4 VEL 100" / "CC 7 VAL 100" / "PC 5" and
// "CHANNEL 10". A first line longer than a screen line keeps its first 14 characters and two spaces, and
// the second line then starts with the value it lost ("127 CHANNEL 1").
struct MidiMonitorLines {
    char first[32];
    char second[32];
};
MidiMonitorLines midi_monitor_lines(int kind, int data1, int data2, int channel);
// "C-1", "C#-1" ... "G9": note 60 is "C4".
void midi_note_name(int note, char (&out)[16]);

// Back to the start-up state (tests).
void midi_monitor_reset();
