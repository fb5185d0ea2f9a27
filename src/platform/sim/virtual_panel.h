// The panel microcontroller on a host: it owns the master side of the pseudo-terminal that stands for the
// panel UART, plays a script of control events onto the wire and prints every command the unit sends back.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/sim/panel_script.h"
#include "platform/sim/text_ring.h"
#include "platform/uart.h"

// Reassembles the unit's commands from the byte stream, one byte at a time.
struct PanelCommandDecoder {
    uint8_t bytes[3] = {};
    int count = 0;
    bool complete = false;  // the last byte finished the command in bytes
};

// Feeds one byte. Returns true with a readable line in *line ("panel: LED 0 on") when the byte completes
// a command, or when it cannot start one ("panel: unknown byte 0x07").
bool panel_command_byte(PanelCommandDecoder* decoder, uint8_t byte, char* line, size_t size);

constexpr int PANEL_LEDS = 4;  // 0 slot A, 1 slot B, 2 shift, 3 audition

// What the panel shows, as the unit last commanded it; before any command, everything dark and normal.
struct PanelIndicators {
    uint8_t leds[PANEL_LEDS] = {};  // the state last sent: 1 lit, 0 dark
    uint8_t status_led = 0xFF;      // 0x00 recording, 0xFF idle
    uint8_t led_level = 0xFF;       // 0xFF normal, 0x02 dimmed
    uint8_t backlight = 0x00;       // 0xFF on, 0x00 off
    uint32_t flashes = 0;           // alerts so far
    uint8_t last_flash = 0;         // the last alert's pattern
};

// Takes one whole command (its bytes as the decoder holds them).
void panel_indicators_apply(PanelIndicators* indicators, const uint8_t* command);

class VirtualPanel {
  public:
    VirtualPanel() = default;
    VirtualPanel(const VirtualPanel&) = delete;
    VirtualPanel& operator=(const VirtualPanel&) = delete;
    ~VirtualPanel() { close(); }

    // Opens a pseudo-terminal and places its slave at the panel UART's path under the sandbox root.
    // 0, or -1 with errno set.
    int open();
    void close();
    void play(std::vector<PanelEvent> events);
    void set_log(FILE* out) { log = out; }  // nullptr: commands are read and dropped
    void set_host(std::function<void(const PanelEvent&)> run) { host = std::move(run); }
    void set_lines(TextRing* ring) { lines = ring; }  // every command line is also added here

    // Sends one event now: its bytes onto the wire, or the host's part through the host function.
    // 0, or -1 when the unit's input is full (nothing sent).
    int send(const PanelEvent& event);

    // One pass: prints every command that has arrived, then sends each event due by `now` (seconds since
    // the unit started), one write per event. Events wait until the unit's panel thread has flushed its
    // input, because whatever reached the port before that is thrown away. Returns the events sent.
    int step(double now);

    bool listening() const { return unit_listening; }
    size_t events_left() const { return script.size() - next_event; }
    // When the next event is due, or -1 when none is left.
    double next_event_at() const { return next_event < script.size() ? script[next_event].at : -1.0; }
    // Whether the unit has read everything sent so far.
    bool delivered() const;
    const PanelIndicators& indicators() const { return shown; }

  private:
    void read_commands();

    int master_fd = -1;
    int slave_fd = -1;  // held open so the line lives while the unit is not attached
    std::string link_path;
    std::vector<PanelEvent> script;
    size_t next_event = 0;
    bool unit_listening = false;
    PanelCommandDecoder decoder;
    PanelIndicators shown;
    FILE* log = nullptr;
    TextRing* lines = nullptr;
    std::function<void(const PanelEvent&)> host;
};

// The simulator's virtual panel, on a thread of its own that steps it every millisecond.
struct SimPanelOptions {
    std::string script_path;        // empty: no events, the unit's commands are still printed
    std::string log_path;           // empty: standard error
    std::function<double()> clock;  // seconds since the unit started; empty: wall clock from the start call
    // A free-running codec's hold file; empty: none. The panel then paces the codec's clock: it stays at
    // 0 until unit_ready() (or two minutes have passed), and at each event until the unit has read it, so
    // a fast run meets its events at the same point of the audio as a real-time one.
    std::string codec_hold;
    std::function<bool()> unit_ready;
    // With a hold file, after each event the unit has read, the audio also waits until the work the event
    // started is done: unit_mark is called once the unit has read the event (a reference point), then
    // unit_work until it answers UNIT_SETTLED. UNIT_NEEDS_AUDIO lets one more period through (the work
    // waits for the audio thread), then marks again. Either empty: the unit counts as settled at once.
    std::function<void()> unit_mark;
    std::function<int()> unit_work;
    // Carries out a host event of the script (USB MIDI, sticks, service keys) when it is due; empty: they
    // are ignored.
    std::function<void(const PanelEvent&)> host_event;
};

enum UnitWork : int { UNIT_SETTLED = 0, UNIT_BUSY = 1, UNIT_NEEDS_AUDIO = 2 };

// Call before the unit opens its port. Returns 0, or -1 with a one-line reason (a script error names its
// line) in *error.
int sim_panel_start(const SimPanelOptions& options, std::string* error);
// Prints what is still to come, then closes the line. Call after the unit's threads have stopped.
void sim_panel_stop();

// Events from outside the script (the web front panel), sent in order at the panel's next step once the
// unit listens. Any thread. False when too many are waiting.
bool sim_panel_post(const PanelEvent& event);
// The command lines of the running virtual panel, and what its indicators show (with a count of the
// commands that changed them). Any thread.
TextRing* sim_panel_lines();
PanelIndicators sim_panel_indicators(uint64_t* commands);

// Makes the host's UART report these error counters (nullptr: none again), so an overrun can be staged.
void sim_uart_set_error_counts(const UartErrorCounts* counts);
