// The panel UART on a host: a pseudo-terminal placed at the unit's path, with error counters that only a
// test or the simulator can make up (a pseudo-terminal has none of its own).
#include <fcntl.h>

#include <atomic>

#include "platform/files.h"
#include "platform/sim/virtual_panel.h"
#include "platform/uart.h"

namespace {

std::atomic<bool> counts_set{false};
std::atomic<int> counts_rx{0}, counts_tx{0}, counts_frame{0}, counts_overrun{0}, counts_parity{0},
    counts_brk{0}, counts_buf_overrun{0};

}  // namespace

int uart_open() {
    return fs_open(PANEL_UART_PATH, O_RDWR | O_NOCTTY | O_SYNC);
}

int uart_error_counts(int, UartErrorCounts* counts) {
    if (!counts_set.load(std::memory_order_acquire)) return -1;
    *counts = UartErrorCounts{
        counts_rx.load(std::memory_order_relaxed),         counts_tx.load(std::memory_order_relaxed),
        counts_frame.load(std::memory_order_relaxed),      counts_overrun.load(std::memory_order_relaxed),
        counts_parity.load(std::memory_order_relaxed),     counts_brk.load(std::memory_order_relaxed),
        counts_buf_overrun.load(std::memory_order_relaxed)};
    return 0;
}

void uart_raise_interrupt_priority() {}

void sim_uart_set_error_counts(const UartErrorCounts* counts) {
    if (!counts) {
        counts_set.store(false, std::memory_order_release);
        return;
    }
    counts_rx.store(counts->rx, std::memory_order_relaxed);
    counts_tx.store(counts->tx, std::memory_order_relaxed);
    counts_frame.store(counts->frame, std::memory_order_relaxed);
    counts_overrun.store(counts->overrun, std::memory_order_relaxed);
    counts_parity.store(counts->parity, std::memory_order_relaxed);
    counts_brk.store(counts->brk, std::memory_order_relaxed);
    counts_buf_overrun.store(counts->buf_overrun, std::memory_order_relaxed);
    counts_set.store(true, std::memory_order_release);
}
