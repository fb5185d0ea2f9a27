// The MIDI byte parser: one instance per source (USB on the audio thread, TRS on the panel thread), a byte
// at a time, knowing nothing of its transport. Program changes, control changes and notes become actions
// for the main thread, which loads presets and sets the footswitch states; the parser itself only posts.
#pragma once

#include <stdint.h>

#include <atomic>

// Code bases of the preset-selection codes (a preset's "midi" value): 1 + program, 129 + controller,
// 257 + note.
constexpr int MIDI_CODE_PROGRAM = 1;
constexpr int MIDI_CODE_CONTROL = 129;
constexpr int MIDI_CODE_NOTE = 257;

enum MidiKind : int { MIDI_KIND_NONE = 0, MIDI_KIND_NOTE = 1, MIDI_KIND_CC = 2, MIDI_KIND_PC = 3 };

struct MidiParser {
    int running_status = 0x90;
    uint8_t channel = 0;
    uint8_t data = 0;
    bool new_status = false;
    int note_state = 0;  // 0 a note number is next, 1 a velocity
    int cc_state = 0;    // 0 a controller number is next, 1 its value
    int pc_state = 0;    // 1 once a program number was taken since the last status byte
};

// The last recognised message, for the MIDI monitor. Both parsers write it (last writer wins, a word at a
// time); the main thread reads it.
struct MidiLastMessage {
    std::atomic<int> kind{MIDI_KIND_NONE};
    std::atomic<int> data1{0};  // note, controller or program number
    std::atomic<int> data2{0};  // velocity or controller value
    std::atomic<int> channel{0};
};
extern MidiLastMessage midi_last_message;

void midi_parser_init(MidiParser* parser);
// One byte. Never blocks or allocates: safe on the audio thread.
void midi_parse_byte(MidiParser* parser, uint8_t byte);

// The TRS parser, on the panel thread: the bytes the panel forwards from its MIDI socket.
void trs_midi_byte(uint8_t byte);
