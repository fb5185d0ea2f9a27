// Two sets of port handles: the one the audio thread holds and a spare the main thread fills. The main
// thread offers a set by one pointer; the audio thread takes it at its next period and says so by another;
// only a set the audio thread no longer holds is ever opened or closed.
#include "midi/usb_midi.h"

#include <errno.h>
#include <stdio.h>

#include "log/log.h"
#include "midi/midi_parser.h"
#include "platform/rawmidi.h"
#include "storage/notice_pipes.h"

std::atomic<uint8_t> usb_midi_active{0};

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

struct PortSet {
    RawMidiPort* in[USB_MIDI_PORTS] = {};
    RawMidiPort* out[USB_MIDI_PORTS] = {};
    std::atomic<bool> failed{false};  // set by the audio thread after a read error
};

PortSet sets[2];
std::atomic<PortSet*> offered{nullptr};  // main thread writes
std::atomic<PortSet*> taken{nullptr};    // audio thread writes
PortSet* held = nullptr;                 // audio thread only
MidiParser usb_parser;                   // audio thread only
bool reopen_waiting = false;             // main thread: a notice came while the spare set was still held

void close_set(PortSet* s) {
    for (int i = 0; i < USB_MIDI_PORTS; ++i) {
        if (s->in[i]) rawmidi_close(s->in[i]);
        if (s->out[i]) rawmidi_close(s->out[i]);
        s->in[i] = s->out[i] = nullptr;
    }
    s->failed.store(false, RELAXED);
}

bool empty(const PortSet* s) {
    for (int i = 0; i < USB_MIDI_PORTS; ++i)
        if (s->in[i] || s->out[i]) return false;
    return true;
}

// The set the main thread may fill: never the one the audio thread holds or may be about to take.
PortSet* spare() {
    PortSet* now = offered.load(RELAXED);
    return now == &sets[0] ? &sets[1] : &sets[0];
}

// Closes every set the audio thread does not hold.
void retire() {
    PortSet* in_use = taken.load(std::memory_order_acquire);
    if (in_use != offered.load(RELAXED)) return;  // the audio thread has not caught up yet
    for (PortSet& s : sets)
        if (&s != in_use && !empty(&s)) close_set(&s);
}

}  // namespace

int alsamidi_open() {
    retire();
    PortSet* s = spare();
    if (!empty(s)) {
        // The audio thread still holds the set before the current one: the main loop tries again at its
        // next frame, by when the audio thread has let go.
        reopen_waiting = true;
        return -1;
    }
    reopen_waiting = false;
    char name[32];
    int err = 0;
    int card = 1;
    for (; card <= 9; ++card) {
        snprintf(name, sizeof name, "hw:%d,0,0", card);
        err = rawmidi_open(name, &s->in[0], &s->out[0]);
        if (err >= 0) break;
    }
    if (err < 0) {
        debug_log(LOG_WARN, "Problem opening MIDI input [%s]", rawmidi_strerror(err));
        return -1;
    }
    debug_log(LOG_INFO, "usb midi input found [%s]", name);
    for (int p = 1; p < USB_MIDI_PORTS; ++p) {
        snprintf(name, sizeof name, "hw:%d,0,%d", card, p);
        err = rawmidi_open(name, &s->in[p], &s->out[p]);
        if (err >= 0) debug_log(LOG_INFO, "usb midi input found [%s]", name);
    }
    offered.store(s, std::memory_order_release);
    if (err < 0) {
        debug_log(LOG_WARN, "Problem opening MIDI input [%s]", rawmidi_strerror(err));
        return -1;
    }
    return 0;
}

void alsamidi_close() {
    offered.store(nullptr, std::memory_order_release);
    retire();
}

bool alsamidi_input_open() {
    return usb_midi_active.load(RELAXED) != 0;
}

void alsamidi_write(const uint8_t* bytes, size_t n) {
    PortSet* s = offered.load(RELAXED);
    for (int i = 0; i < USB_MIDI_PORTS; ++i) {
        RawMidiPort* out = s ? s->out[i] : nullptr;
        debug_log(LOG_INFO, "alsamidi_write() midiouts[%d] = [%p]", i, static_cast<void*>(out));
        if (out) rawmidi_write(out, bytes, n);
    }
}

int alsamidi_read_byte() {
    if (!held) return -1;
    ssize_t last = 0;
    for (RawMidiPort* in : held->in) {
        if (!in) continue;
        uint8_t b = 0;
        last = rawmidi_read(in, &b, 1);
        if (last == 1) return b;
    }
    if (last == 0 || last == -EAGAIN || last == -EBUSY) return -1;
    debug_log(LOG_WARN, "Problem reading MIDI input: [%s]", rawmidi_strerror(static_cast<int>(last)));
    return -2;
}

void usb_midi_poll() {
    PortSet* now = offered.load(std::memory_order_acquire);
    if (now != held) {
        held = now;
        taken.store(now, std::memory_order_release);
    }
    const bool active = held && held->in[0] && !held->failed.load(RELAXED);
    usb_midi_active.store(active ? 1 : 0, RELAXED);
    if (!active) return;
    for (int n = 0; n < USB_MIDI_BYTES_PER_PERIOD; ++n) {
        const int b = alsamidi_read_byte();
        if (b == -2) {
            held->failed.store(true, std::memory_order_release);
            return;
        }
        if (b < 0) return;
        midi_parse_byte(&usb_parser, static_cast<uint8_t>(b));
    }
}

void usb_midi_service() {
    if (check_hidchange() || reopen_waiting) alsamidi_open();
    PortSet* now = offered.load(RELAXED);
    if (now && now->failed.load(std::memory_order_acquire)) alsamidi_close();
    retire();
}

bool usb_midi_handed_over() {
    return taken.load(std::memory_order_acquire) == offered.load(std::memory_order_acquire);
}
