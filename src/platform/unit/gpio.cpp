// Maps the board's GPIO registers through /dev/gpiomem.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/gpio.h"

volatile uint32_t* gpio_map_registers() {
    int fd = open("/dev/gpiomem", O_RDWR | O_SYNC);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, GPIO_REGISTER_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<volatile uint32_t*>(p);
}
