// Host stand-in for USB MIDI: until the virtual MIDI ports exist, the host behaves like a board with no
// MIDI device attached. (The LCD bus and the GPIO block live in lcd_bus.cpp.)
#include <errno.h>

#include "platform/rawmidi.h"

int rawmidi_open(const char*, RawMidiPort**, RawMidiPort**) {
    return -ENODEV;
}
ssize_t rawmidi_read(RawMidiPort*, uint8_t*, size_t) {
    return -ENODEV;
}
ssize_t rawmidi_write(RawMidiPort*, const uint8_t*, size_t) {
    return -ENODEV;
}
int rawmidi_close(RawMidiPort*) {
    return 0;
}
const char* rawmidi_strerror(int) {
    return "No such device";
}
