// The panel microcontroller's UART. Only this seam knows its device path and its driver's counters.
#pragma once

// The unit's path of the panel UART; on a host the sandbox root places a pseudo-terminal there.
constexpr const char* PANEL_UART_PATH = "/dev/ttyAMA0";

// The driver's receive and transmit error counters since boot.
struct UartErrorCounts {
    int rx;
    int tx;
    int frame;
    int overrun;
    int parity;
    int brk;
    int buf_overrun;
};

// Opens the panel UART read-write, without becoming its controlling terminal, with synchronous writes.
// A descriptor, or -1 with errno set.
int uart_open();

// Reads the driver's error counters into *counts. Returns the query's result: 0, or -1 when this UART
// cannot report them (a pseudo-terminal has none), leaving *counts untouched.
int uart_error_counts(int fd, UartErrorCounts* counts);

// Gives the kernel's UART interrupt thread the highest real-time priority so no byte is lost to a
// late interrupt. Nothing to do where there is no such thread.
void uart_raise_interrupt_priority();
