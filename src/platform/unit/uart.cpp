// The board's panel UART: the PL011 behind "/dev/ttyAMA0", its interrupt counters and interrupt thread.
#include "platform/uart.h"

#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>

#include "platform/files.h"
#include "platform/shell.h"

namespace {

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s) {
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    }
    return true;
}

// Kernel threads have no command line; their name ("irq/29-uart-pl011", cut to 15 characters) is in comm.
bool is_uart_interrupt_thread(const char* pid) {
    char path[300];  // a directory entry name is at most 255 bytes
    snprintf(path, sizeof path, "/proc/%s/comm", pid);
    FILE* f = fopen(path, "r");
    if (!f) return false;
    char name[64] = {};
    const bool read = fgets(name, sizeof name, f) != nullptr;
    fclose(f);
    return read && strcasestr(name, "irq") != nullptr && strstr(name, "uart") != nullptr;
}

}  // namespace

int uart_open() {
    return fs_open(PANEL_UART_PATH, O_RDWR | O_NOCTTY | O_SYNC);
}

int uart_error_counts(int fd, UartErrorCounts* counts) {
    serial_icounter_struct icount{};
    const int ret = ioctl(fd, TIOCGICOUNT, &icount);
    if (ret != 0) return -1;
    *counts = UartErrorCounts{icount.rx,     icount.tx,  icount.frame,      icount.overrun,
                              icount.parity, icount.brk, icount.buf_overrun};
    return 0;
}

void uart_raise_interrupt_priority() {
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* entry = readdir(proc)) {
        if (!all_digits(entry->d_name) || !is_uart_interrupt_thread(entry->d_name)) continue;
        const char* const argv[] = {"chrt", "-f", "-p", "99", entry->d_name, nullptr};
        run_command(argv);
    }
    closedir(proc);
}
