// Host stand-in for USB MIDI: a virtual class-compliant device on card 1 with 1 to 4 ports, plugged and
// unplugged by the simulator. Bytes sent to it arrive at port 0's input, in order, through a lock-free ring
// the unit's audio thread reads without waiting. An unplugged device's open ports fail their reads, as a
// pulled cable does.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "core/mpsc_queue.h"
#include "platform/rawmidi.h"
#include "platform/sim/usb_midi.h"

struct RawMidiPort {
    int index;       // the subdevice
    bool input;      // port 0's input reads the ring
    int generation;  // the plug it was opened on
};

namespace {

std::atomic<int> plugged_ports{0};    // 0 unplugged
std::atomic<int> generation{0};       // counts plugs and unplugs
MpscQueue<uint8_t, 131072> bytes;     // room for a 64 KiB SysEx dump and more
std::atomic<uint64_t> plugged_at{0};  // bytes posted before the last plug went out with the device before

}  // namespace

void sim_usb_midi_plug(int ports) {
    plugged_at.store(bytes.posted(), std::memory_order_release);
    generation.fetch_add(1, std::memory_order_acq_rel);
    plugged_ports.store(ports < 1 ? 1 : ports > 4 ? 4 : ports, std::memory_order_release);
}

void sim_usb_midi_unplug() {
    plugged_ports.store(0, std::memory_order_release);
    generation.fetch_add(1, std::memory_order_acq_rel);
}

size_t sim_usb_midi_send(const uint8_t* data, size_t count) {
    if (!sim_usb_midi_plugged()) return 0;
    size_t sent = 0;
    while (sent < count && bytes.post(data[sent]))
        ++sent;
    bytes.take_dropped();
    return sent;
}

bool sim_usb_midi_pending() {
    return sim_usb_midi_plugged() && bytes.posted() != bytes.taken();
}

bool sim_usb_midi_plugged() {
    return plugged_ports.load(std::memory_order_acquire) > 0;
}

int rawmidi_open(const char* name, RawMidiPort** input, RawMidiPort** output) {
    int card = -1, device = -1, sub = -1;
    if (sscanf(name, "hw:%d,%d,%d", &card, &device, &sub) != 3) return -EINVAL;
    // alsa-lib's own answer for a card that is not there.
    if (card != 1 || device != 0 || sub < 0 || sub >= plugged_ports.load(std::memory_order_acquire))
        return -ENOENT;
    const int g = generation.load(std::memory_order_acquire);
    *input = new RawMidiPort{sub, true, g};
    *output = new RawMidiPort{sub, false, g};
    return 0;
}

ssize_t rawmidi_read(RawMidiPort* port, uint8_t* buffer, size_t size) {
    if (port->generation != generation.load(std::memory_order_acquire)) return -ENODEV;
    if (port->index != 0 || size == 0) return -EAGAIN;
    uint8_t b;
    // What an unplugged device had not delivered is gone.
    while (bytes.taken() < plugged_at.load(std::memory_order_acquire))
        if (!bytes.take(&b)) break;
    if (!bytes.take(&b)) return -EAGAIN;
    buffer[0] = b;
    return 1;
}

ssize_t rawmidi_write(RawMidiPort* port, const uint8_t*, size_t size) {
    if (port->generation != generation.load(std::memory_order_acquire)) return -ENODEV;
    return static_cast<ssize_t>(size);
}

int rawmidi_close(RawMidiPort* port) {
    delete port;
    return 0;
}

const char* rawmidi_strerror(int error) {
    return strerror(error < 0 ? -error : error);
}
