// ALSA raw MIDI ports of USB MIDI devices.
#include <alsa/asoundlib.h>

#include "platform/rawmidi.h"

// Owns one ALSA handle; rawmidi_open creates ports with new and rawmidi_close frees them.
struct RawMidiPort {
    snd_rawmidi_t* handle;
};

int rawmidi_open(const char* name, RawMidiPort** input, RawMidiPort** output) {
    snd_rawmidi_t* in = nullptr;
    snd_rawmidi_t* out = nullptr;
    // Both directions in one call, non-blocking: a read with nothing waiting returns a negative
    // error at once instead of blocking.
    int err = snd_rawmidi_open(&in, &out, name, SND_RAWMIDI_NONBLOCK);
    // A negative ALSA error leaves both outputs unwritten.
    if (err < 0) return err;
    *input = new RawMidiPort{in};
    *output = new RawMidiPort{out};
    return 0;
}

ssize_t rawmidi_read(RawMidiPort* port, uint8_t* buffer, size_t size) {
    return snd_rawmidi_read(port->handle, buffer, size);
}

ssize_t rawmidi_write(RawMidiPort* port, const uint8_t* buffer, size_t size) {
    return snd_rawmidi_write(port->handle, buffer, size);
}

int rawmidi_close(RawMidiPort* port) {
    int err = snd_rawmidi_close(port->handle);
    delete port;
    return err;
}

const char* rawmidi_strerror(int error) {
    return snd_strerror(error);
}
