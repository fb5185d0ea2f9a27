// Maps the board's GPIO registers through /dev/gpiomem.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/gpio.h"

// The descriptor is closed right after mmap, as the mapping outlives it; -1 for open failing, -2
// for mmap, *registers null on both.
int gpio_map_registers(volatile uint32_t** registers) {
    *registers = nullptr;
    int fd = open("/dev/gpiomem", O_RDWR | O_SYNC);
    if (fd < 0) return -1;
    void* p = mmap(nullptr, GPIO_REGISTER_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return -2;
    *registers = static_cast<volatile uint32_t*>(p);
    return 0;
}

void gpio_registers_written() {
    // A full memory barrier, ordering earlier register writes before later accesses.
    __sync_synchronize();
}
