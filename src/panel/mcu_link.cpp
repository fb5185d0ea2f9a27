// The panel link: 460800 baud raw on the UART, a byte parser that resynchronises on anything unexpected,
// and a thread whose every poll is one panel tick.
#include "panel/mcu_link.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "model/mcu_commands.h"
#include "platform/uart.h"

namespace {

constexpr useconds_t POLL_US = 5000;
// A tick makes one read of at most this many bytes; anything more waits in the driver for the next
// tick.
constexpr size_t READ_BYTES = 4096;

// The unit's own link, used by mcu_open, mcu_close, mcu_thread and the query functions, which take
// no link argument.
McuLink unit_link;
// mcu_thread_cancel sets it, and the thread clears it as it exits, so a later mcu_thread runs
// again instead of stopping at once.
std::atomic<bool> cancel{false};

void drain(const McuLink* link) {
    // tcdrain waits until output already written to the port has been sent; it is skipped while
    // the port is closed.
    if (link->fd >= 0) tcdrain(link->fd);
}

// Ends the current message, whether complete or abandoned: the parser expects a kind byte again,
// the stale-message timer counts from this tick, and pending output is drained.
void finish(McuLink* link) {
    link->rx_state = 0;
    link->last_message_tick = link->tick;
    drain(link);
}

// Buttons and pots are ignored while the guard runs, except in the first seconds after start-up.
bool guarded(const McuLink* link) {
    // Both conditions must hold, so input in the first 5 s passes even though the start-up guard
    // of 1000 ticks is still counting down.
    return link->overrun_guard.load(std::memory_order_relaxed) > 0 &&
           link->seconds_since_start() > MCU_GUARD_GRACE_SECONDS;
}

void midi_byte(McuLink* link, uint8_t byte) {
    // Every TRS MIDI byte, including the FF capability marker, restarts the activity countdown at
    // 200 ticks.
    link->midi_activity.store(MCU_MIDI_ACTIVITY_TICKS, std::memory_order_relaxed);
    if (link->handlers->midi_byte) link->handlers->midi_byte(byte);
}

// Handles a message's second byte. For buttons, pots and the encoder it is an id checked against
// its range; a bad id abandons the message, and the next byte is read as a kind byte.
void parse_id(McuLink* link, uint8_t byte) {
    switch (link->rx_kind) {
        case MCU_MSG_BUTTON:
            link->button_id = byte;
            if (byte > 4) {
                debug_log(LOG_WARN, "btn unexpected byte %02X", byte);
                finish(link);
                return;
            }
            break;
        case MCU_MSG_POT:
            link->pot_id = byte;
            if (byte > 19) {
                debug_log(LOG_WARN, "pot unexpected byte %02X", byte);
                finish(link);
                return;
            }
            break;
        case MCU_MSG_ENCODER:
            link->encoder_id = byte;
            if (byte != 0) {
                debug_log(LOG_WARN, "enc unexpected byte %02X", byte);
                finish(link);
                return;
            }
            break;
        default:
            // 03 FF is a complete two-byte message announcing a TRS MIDI board. It is finished
            // here instead of waiting for value bytes, and FF is still passed on as a MIDI byte.
            if (byte == 0xFF) {
                link->trs_midi_capable.store(true, std::memory_order_relaxed);
                debug_log(LOG_WARN, "hardware midi capable board!");
                finish(link);
                midi_byte(link, byte);
                return;
            }
            midi_byte(link, byte);
            break;
    }
    // Reached only after an accepted id or a MIDI data byte; the return statements above keep the
    // state at 0 for abandoned messages.
    link->rx_state = 2;
}

void parse_first_value(McuLink* link, uint8_t byte) {
    switch (link->rx_kind) {
        case MCU_MSG_BUTTON:
            // A button message has only three bytes, and any non-zero state means pressed. For
            // example, 00 03 01 reports button 3 pressed and 00 03 00 reports it released.
            if (link->handlers->button && !guarded(link)) link->handlers->button(link->button_id, byte != 0);
            finish(link);
            return;
        case MCU_MSG_POT:
        case MCU_MSG_ENCODER:
            // The high byte of a big-endian 16-bit value; the next byte adds the low byte.
            link->value = static_cast<uint16_t>(byte << 8);
            break;
        default:
            midi_byte(link, byte);
            break;
    }
    link->rx_state = 3;
}

void parse_second_value(McuLink* link, uint8_t byte) {
    switch (link->rx_kind) {
        case MCU_MSG_POT:
            // For example, 01 07 0A 3C gives pot 7 the value 0x0A3C = 2620, unless the guard drops
            // it.
            link->value = static_cast<uint16_t>(link->value + byte);
            if (link->handlers->pot && !guarded(link)) link->handlers->pot(link->pot_id, link->value);
            break;
        case MCU_MSG_ENCODER:
            // The encoder is not guarded. The cast reads the value as signed: FF FE becomes
            // 0xFFFE, so -2 steps, and 00 03 becomes +3.
            link->value = static_cast<uint16_t>(link->value + byte);
            if (link->handlers->encoder)
                link->handlers->encoder(link->encoder_id, static_cast<int16_t>(link->value));
            break;
        default:
            midi_byte(link, byte);
            break;
    }
    finish(link);
}

// Step 2 of a tick: give up on a message that has stayed unfinished too long.
void drop_stale_partial(McuLink* link) {
    // The subtraction is unsigned, so it still works when tick wraps. For example, a message
    // started at tick 100 and still open at tick 301 is dropped (301 - 100 = 201 > 200).
    if (link->rx_state != 0 && link->tick - link->last_message_tick > MCU_PARTIAL_TICKS) finish(link);
}

// Step 3: an overrun means bytes were lost, so what follows may be misframed; buttons and pots wait.
void check_overruns(McuLink* link) {
    UartErrorCounts c{};
    const int ret = uart_error_counts(link->fd, &c);
    // A failed query or an unchanged count does nothing. last_overrun starts at 0, so a count that
    // is already non-zero at the first tick starts a guard.
    if (ret != 0 || c.overrun == link->last_overrun) return;
    link->last_overrun = c.overrun;
    debug_log(LOG_WARN,
              "TIOCGICOUNT: ret=%i, rx=%i, tx=%i, frame = %i, overrun = %i, parity = %i, brk = %i, "
              "buf_overrun = %i",
              ret, c.rx, c.tx, c.frame, c.overrun, c.parity, c.brk, c.buf_overrun);
    drain(link);
    // Restarts the guard at 1000 ticks even when one is already running, so the ticks are counted
    // from the latest overrun.
    link->overrun_guard.store(MCU_GUARD_TICKS, std::memory_order_relaxed);
}

// Set-up failures go to standard output, not the log, and leave the link closed.
bool setup_failed(int fd, const char* format) {
    // format holds one %d. errno is read as the argument, before printf or close can change it.
    printf(format, errno);
    fflush(stdout);
    close(fd);
    return false;
}

}  // namespace

bool mcu_open() {
    // Closing first means a repeated call reopens the port instead of keeping the earlier
    // descriptor open.
    mcu_close();
    const int fd = uart_open();
    if (fd < 0) {
        // Saved once, so the number and its text both describe the failing open.
        const int err = errno;
        printf("error %d opening %s: %s\n", err, PANEL_UART_PATH, strerror(err));
        fflush(stdout);
        return false;
    }
    termios tty{};
    if (tcgetattr(fd, &tty) != 0) return setup_failed(fd, "error %d from tcgetattr\n");
    cfsetospeed(&tty, B460800);
    cfsetispeed(&tty, B460800);
    cfmakeraw(&tty);
    // Together with the next line this gives 8 data bits, no parity, one stop bit and no RTS/CTS;
    // CLOCAL ignores modem lines and CREAD enables the receiver.
    tty.c_cflag &= ~(PARENB | PARODD | CSTOPB | CRTSCTS);
    tty.c_cflag |= CLOCAL | CREAD | CS8;
    tty.c_iflag &= ~(IGNBRK | IXON | IXOFF | IXANY);
    tty.c_oflag = 0;
    tty.c_lflag = 0;
    tty.c_cc[VMIN] = 0;
    // In this first pass a read waits at most half a second (VTIME is in tenths); the second pass
    // below sets both values to 0.
    tty.c_cc[VTIME] = 5;
    if (tcsetattr(fd, TCSANOW, &tty) != 0) return setup_failed(fd, "error %d from tcsetattr\n");
    // Read back and set again, keeping whatever the driver adjusted; reads must never wait.
    if (tcgetattr(fd, &tty) != 0) return setup_failed(fd, "error %d from tggetattr\n");
    tty.c_cc[VTIME] = 0;
    tty.c_cc[VMIN] = 0;
    if (tcsetattr(fd, TCSANOW, &tty) != 0) return setup_failed(fd, "error %d setting term attributes\n");
    uart_raise_interrupt_priority();
    // fd is stored only after every step has succeeded, so any failure leaves the link at -1, that
    // is, closed.
    unit_link.fd = fd;
    return true;
}

void mcu_reset_indicators() {
    mcu_send_status_led(0xFF);
    mcu_send_led_level(0xFF);
    mcu_send_led(LED_ALL, 0);
}

void mcu_close() {
    if (unit_link.fd < 0) return;
    close(unit_link.fd);
    unit_link.fd = -1;
}

void mcu_set_handlers(const McuHandlers* handlers) {
    // A null argument selects the empty table, so the dispatch code always has a table and only
    // checks the individual entries.
    unit_link.handlers = handlers ? handlers : &MCU_NO_HANDLERS;
}

void* mcu_thread(void*) {
    // Bytes received before the thread started are discarded, not parsed.
    if (unit_link.fd >= 0) tcflush(unit_link.fd, TCIFLUSH);
    mcu_send_led(LED_ALL, 0);
    // The acquire load pairs with the release store in mcu_thread_cancel.
    while (!cancel.load(std::memory_order_acquire)) {
        mcu_poll(&unit_link);
        usleep(POLL_US);
    }
    cancel.store(false, std::memory_order_relaxed);
    return nullptr;
}

void mcu_thread_cancel() {
    cancel.store(true, std::memory_order_release);
}

bool mcu_guard_over() {
    return unit_link.overrun_guard.load(std::memory_order_relaxed) == 0;
}

uint32_t mcu_ticks() {
    // The acquire load pairs with the release store at the end of mcu_tick, so the reader sees the
    // work that the handlers did in any counted tick.
    return unit_link.ticks_done.load(std::memory_order_acquire);
}

bool mcu_trs_midi_capable() {
    return unit_link.trs_midi_capable.load(std::memory_order_relaxed);
}

void mcu_poll(McuLink* link) {
    uint8_t bytes[READ_BYTES];
    // A closed port, a read error or no pending bytes all give a tick with zero bytes, so timers,
    // countdowns and command writes keep running.
    const ssize_t n = link->fd >= 0 ? read(link->fd, bytes, sizeof bytes) : -1;
    mcu_tick(link, bytes, n > 0 ? static_cast<size_t>(n) : 0);
    mcu_write_commands(link);
}

void mcu_write_commands(const McuLink* link) {
    McuCommand command;
    // Drains the whole queue on each poll.
    while (mcu_command_take(&command)) {
        // A short or failed write loses this command only: the unit runs on without its panel.
        if (link->fd >= 0) (void)!write(link->fd, command.bytes, command.count);
    }
    const uint32_t dropped = mcu_commands_dropped();
    if (dropped > 0) debug_log(LOG_WARN, "[%u] panel commands dropped: the queue was full", dropped);
}

void mcu_write_unit_commands() {
    mcu_write_commands(&unit_link);
}

void mcu_tick(McuLink* link, const uint8_t* bytes, size_t count) {
    // Stale partial messages go first, so this tick's bytes start a fresh message instead of
    // finishing an old one.
    drop_stale_partial(link);
    check_overruns(link);
    // Pot display timers run before this tick's bytes are parsed; panel_tick runs after.
    if (link->handlers->pot_display_tick) link->handlers->pot_display_tick();
    for (size_t i = 0; i < count; ++i)
        mcu_parse_byte(link, bytes[i]);
    // Each load-then-store is two steps, not one atomic operation; only the panel thread writes
    // these counters, and other threads only read them.
    const int activity = link->midi_activity.load(std::memory_order_relaxed);
    if (activity > 0) link->midi_activity.store(activity - 1, std::memory_order_relaxed);
    const int guard = link->overrun_guard.load(std::memory_order_relaxed);
    if (guard > 0) link->overrun_guard.store(guard - 1, std::memory_order_relaxed);
    if (link->handlers->panel_tick) link->handlers->panel_tick();
    ++link->tick;
    // Published last, after the handlers, so a reader that sees this count also sees everything
    // the tick did.
    link->ticks_done.store(link->tick, std::memory_order_release);
}

void mcu_parse_byte(McuLink* link, uint8_t byte) {
    switch (link->rx_state) {
        case 0:
            // Any byte above 03 is dropped on its own, so noise is skipped one byte at a time
            // until a valid kind byte resynchronises the parser. For example, 7F is dropped.
            if (byte > MCU_MSG_MIDI) {
                debug_log(LOG_WARN, "0 unexpected byte %02X", byte);
                finish(link);
                return;
            }
            link->rx_kind = byte;
            link->rx_state = 1;
            // Counting from the message's first byte, a message split across two polls is not lost.
            link->last_message_tick = link->tick;
            return;
        case 1:
            parse_id(link, byte);
            return;
        case 2:
            parse_first_value(link, byte);
            return;
        // Handles state 3, the second value byte.
        default:
            parse_second_value(link, byte);
            return;
    }
}
