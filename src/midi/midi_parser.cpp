// Running status, note and controller pairs, program changes; system real-time bytes pass through.
#include "midi/midi_parser.h"

#include "log/log.h"
#include "model/actions.h"
#include "model/patch.h"

MidiLastMessage midi_last_message;

namespace {

// Every field is a lone word, so relaxed order suffices for the monitor's last-writer-wins reads.
constexpr auto RELAXED = std::memory_order_relaxed;

// Starts with running status 0x90, so data bytes before any status byte are read as notes.
MidiParser trs_parser;

// Channel goes in index, the code base or value in arg, and the number in slot.
void post(ActionKind kind, int channel, int arg, int data = 0) {
    Action a;
    a.kind = kind;
    a.index = channel;
    a.arg = arg;
    a.slot = data;
    action_post(a);
}

// Notes and control changes alternate number and value under one status byte.
void number_or_value(MidiParser* p, int* state, MidiKind kind, int base) {
    // A new status byte restarts the pair, so a stray odd byte cannot shift numbers and values.
    if (p->new_status) {
        *state = 0;
        p->new_status = false;
    }
    if (*state == 0) {
        midi_last_message.kind.store(kind, RELAXED);
        midi_last_message.data1.store(p->data, RELAXED);
        // For controller 7 on channel 2 this posts arg 129, slot 7, index 2.
        post(ACTION_MIDI_PRESET, p->channel, base, p->data);
        *state = 1;
    } else {
        midi_last_message.data2.store(p->data, RELAXED);
        post(ACTION_MIDI_FS_STATE, p->channel, p->data);
        *state = 0;
    }
}

// Takes one data byte per status byte: C0 05 06 07 selects 5, warns on 06 and resets, then takes
// 07 as a new program.
void program_change(MidiParser* p) {
    if (p->new_status) {
        p->pc_state = 0;
        p->new_status = false;
    } else if (p->pc_state != 0) {
        debug_log(LOG_WARN, "Unknown programchange state!");
        p->pc_state = 0;
        return;
    }
    midi_last_message.kind.store(MIDI_KIND_PC, RELAXED);
    midi_last_message.data1.store(p->data, RELAXED);
    post(ACTION_MIDI_PRESET, p->channel, MIDI_CODE_PROGRAM, p->data);
    p->pc_state = 1;
}

}  // namespace

void midi_parser_init(MidiParser* p) {
    *p = MidiParser{};
}

void midi_parse_byte(MidiParser* p, uint8_t b) {
    // Every byte, clock included, is a hand on the pedal for the screensaver.
    input_activity.fetch_add(1, RELAXED);
    // System real-time bytes may fall between a message's bytes; returning before the status
    // checks leaves running status and pair state untouched.
    if (b >= 0xF8) {
        if (b == 0xFA) debug_log(LOG_INFO, "[[[START]]]");
        if (b == 0xFB) debug_log(LOG_INFO, "[[[CONTINUE]]]");
        if (b == 0xFC) debug_log(LOG_INFO, "[[[STOP]]]");
        return;
    }
    // Bytes 0xF0 to 0xF7 set running status 0xF0, so their data bytes reach the default warning.
    if (b >= 0x80) {
        p->running_status = b & 0xF0;
        p->channel = b & 0x0F;
        p->new_status = true;
        return;
    }
    p->data = b;
    midi_last_message.channel.store(p->channel, RELAXED);
    switch (p->running_status) {
        case 0x90:
            number_or_value(p, &p->note_state, MIDI_KIND_NOTE, MIDI_CODE_NOTE);
            break;
        case 0xB0:
            number_or_value(p, &p->cc_state, MIDI_KIND_CC, MIDI_CODE_CONTROL);
            break;
        case 0xC0:
            program_change(p);
            break;
        // Data bytes of note-off, channel pressure and pitch bend are dropped without touching any
        // pair state.
        case 0x80:
        case 0xD0:
        case 0xE0:
            break;
        default:
            debug_log(LOG_WARN, "Unhandled MIDI state 0x%02X", p->running_status);
            break;
    }
}

void trs_midi_byte(uint8_t byte) {
    midi_parse_byte(&trs_parser, byte);
}
