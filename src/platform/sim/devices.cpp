// Host stand-ins for the LCD bus, the GPIO block and USB MIDI: until the emulated panel and the virtual
// MIDI ports exist, the host behaves like a board with none of these devices attached.
#include <errno.h>

#include "platform/gpio.h"
#include "platform/rawmidi.h"
#include "platform/spi.h"

int spi_device_open(const char*) {
    errno = ENOENT;
    return -1;
}

int spi_device_configure(int, const SpiSettings&, SpiSettings* granted) {
    *granted = SpiSettings{};
    return -1;
}

int spi_device_transfer(int, const uint8_t*, uint8_t*, size_t, uint32_t, uint8_t) {
    return -1;
}

void spi_device_close(int) {}

volatile uint32_t* gpio_map_registers() {
    return nullptr;
}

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
