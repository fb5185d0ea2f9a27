// The serial link to the panel microcontroller: the port, the receive parser and the panel thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "log/log.h"

// Kind bytes that start the microcontroller's messages.
constexpr uint8_t MCU_MSG_BUTTON = 0x00;   // 00 id state
constexpr uint8_t MCU_MSG_POT = 0x01;      // 01 id hi lo
constexpr uint8_t MCU_MSG_ENCODER = 0x02;  // 02 00 hi lo, signed 16 bits
constexpr uint8_t MCU_MSG_MIDI = 0x03;     // 03 b1 b2 b3, or 03 FF: the board has TRS MIDI

constexpr int MCU_GUARD_TICKS = 1000;            // buttons and pots ignored after an overrun
constexpr uint32_t MCU_PARTIAL_TICKS = 200;      // a message unfinished for longer is dropped
constexpr int MCU_MIDI_ACTIVITY_TICKS = 200;     // how long a TRS MIDI byte counts as activity
constexpr double MCU_GUARD_GRACE_SECONDS = 5.0;  // start-up time during which the guard lets input by

// Where the link sends what it decodes: one table of handlers, all called on the panel thread. A null
// entry is skipped. Start-up hands the unit's table down before the panel thread starts.
struct McuHandlers {
    void (*button)(int id, bool pressed);  // id 0..4
    void (*pot)(int id, int value);        // id 0..19, the reading as sent (12 bits)
    void (*encoder)(int id, int steps);    // id 0; the sign gives the direction
    void (*midi_byte)(uint8_t byte);       // TRS MIDI, every byte in order
    void (*panel_tick)();                  // the panel timers, once per poll
    void (*pot_display_tick)();            // the pot display timers, once per poll
};
inline constexpr McuHandlers MCU_NO_HANDLERS = {};

// One link's receive state. Only the panel thread touches it, except the atomics others read.
struct McuLink {
    int fd = -1;  // the port; -1 while closed
    const McuHandlers* handlers = &MCU_NO_HANDLERS;
    double (*seconds_since_start)() = debug_log_time;
    int rx_state = 0;  // 0 kind, 1 id, 2 first value byte, 3 second value byte
    uint8_t rx_kind = 0;
    uint8_t button_id = 0;
    uint8_t pot_id = 0;
    uint8_t encoder_id = 0;
    uint16_t value = 0;
    uint32_t tick = 0;
    uint32_t last_message_tick = 0;
    std::atomic<int> overrun_guard{MCU_GUARD_TICKS};  // ticks left; read by mcu_guard_over
    int last_overrun = 0;
    std::atomic<int> midi_activity{0};
    std::atomic<bool> trs_midi_capable{false};
    std::atomic<uint32_t> ticks_done{0};  // ticks completed, handlers included; read by the simulator
};

// Opens and sets up the unit's port. Failures are printed on standard output and leave the link closed:
// the unit runs on without its panel. Start-up calls it once, before any thread starts.
bool mcu_open();
// The indicators' start-up state: record indicator idle, LED level normal, every LED dark.
void mcu_reset_indicators();
// Closes the unit's port; the unit itself keeps it open for its whole life.
void mcu_close();
// Handlers of the unit's link (null: none); set before the panel thread starts.
void mcu_set_handlers(const McuHandlers* handlers);

// Thread entry: flushes stale input, darkens the LEDs, then polls the unit's link every 5 ms until
// mcu_thread_cancel. Each poll ends by writing the queued panel commands.
void* mcu_thread(void* arg);
void mcu_thread_cancel();

// Read by the MIDI monitor.
bool mcu_trs_midi_capable();
// Whether the unit's link has no overrun guard running: the one it starts with has counted down and no
// overrun has set another. Until then pot and button messages are dropped once the first 5 s are over;
// the simulator waits for it before it plays a panel script.
bool mcu_guard_over();
// Panel ticks the unit's link has completed: once it has moved by two after bytes were read, whatever
// they started on the panel thread has been done.
uint32_t mcu_ticks();

// One panel tick of a link: reads what has arrived (up to 4096 bytes, never blocking), runs mcu_tick, then
// writes the queued panel commands.
void mcu_poll(McuLink* link);
// Writes every queued panel command to the link's port, each with one write; without a port they are
// dropped. Reports commands lost to a full queue.
void mcu_write_commands(const McuLink* link);
// The same for the unit's own link.
void mcu_write_unit_commands();
// The rest of a tick on bytes already read: drop a stale partial message, check the UART's overrun count,
// run the timers, parse the bytes, count the activity and guard down.
void mcu_tick(McuLink* link, const uint8_t* bytes, size_t count);
void mcu_parse_byte(McuLink* link, uint8_t byte);
