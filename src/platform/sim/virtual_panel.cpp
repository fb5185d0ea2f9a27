// The virtual panel microcontroller: the master side of the panel UART's pseudo-terminal, in packet mode
// so that it also sees the unit flushing its input, which is when the unit starts listening.
#include "platform/sim/virtual_panel.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/sim/codec/virtual_codec_config.h"

namespace {

// The command byte's total length on the wire; 0 for a byte that starts no command.
int command_length(uint8_t command) {
    switch (command) {
        case 0x02:
        case 0x08:
        case 0x09:
        case 0x0A:
            return 2;
        case 0x05:
            return 3;
        default:
            return 0;
    }
}

void describe(const uint8_t* b, char* line, size_t size) {
    const uint8_t v = b[1];
    switch (b[0]) {
        case 0x02:
            if (v == 0x00 || v == 0xFF)
                snprintf(line, size, "panel: STATUS LED %s", v == 0x00 ? "recording" : "idle");
            else
                snprintf(line, size, "panel: STATUS LED 0x%02X", v);
            return;
        case 0x05:
            if (b[2] > 1)
                snprintf(line, size, "panel: LED %d 0x%02X", v, b[2]);
            else if (v == 0xFF)
                snprintf(line, size, "panel: LED all %s", b[2] ? "on" : "off");
            else
                snprintf(line, size, "panel: LED %d %s", v, b[2] ? "on" : "off");
            return;
        case 0x08:
            snprintf(line, size, "panel: FLASH %d", v);
            return;
        case 0x09:
            snprintf(line, size, "panel: LED LEVEL 0x%02X", v);
            return;
        default:
            if (v == 0x00 || v == 0xFF)
                snprintf(line, size, "panel: BACKLIGHT %s", v ? "on" : "off");
            else
                snprintf(line, size, "panel: BACKLIGHT 0x%02X", v);
            return;
    }
}

VirtualPanel sim_panel;
std::thread sim_panel_thread;
std::atomic<bool> sim_panel_quit{false};
std::function<double()> sim_panel_clock;
FILE* sim_panel_log = nullptr;

std::string sim_panel_hold;
std::function<bool()> sim_panel_unit_ready;
std::function<void()> sim_panel_unit_mark;
std::function<int()> sim_panel_unit_work;

constexpr size_t LIVE_EVENTS_MAX = 1024;
std::mutex live_lock;  // guards live_events, live_shown and live_commands
std::deque<PanelEvent> live_events;
PanelIndicators live_shown;
uint64_t live_commands = 0;
TextRing live_lines;

double wall_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Paces a free-running codec by its hold file: the audio waits at 0 for the unit to be ready, then runs to
// just past the next event and waits there until the unit has read it and finished what it started.
struct CodecPacer {
    static constexpr double READY_LIMIT_S = 120.0;   // a unit not ready by then does not stop the run
    static constexpr double SETTLE_LIMIT_S = 120.0;  // nor does work that never ends
    // Audio that has not moved for this long: the unit does not take its events (a free-running clock
    // always reaches the limit, however slowly the host runs the unit).
    static constexpr double GIVE_UP_S = 60.0;
    static constexpr double PERIOD_S = 64.0 / 48000.0;

    bool ready = false;
    bool done = false;
    bool awaiting_read = false;
    bool settling = false;
    double settle_started = 0.0;
    double audio_step_from = -1.0;  // clock at which one more period was let through, or -1
    double limit_at = -1.0;         // the event the current limit is for
    double limit_s = -1.0;          // the clock the audio may run to, seconds
    double started = wall_seconds();
    double last_clock = -1.0;
    double last_move = started;  // wall time the audio clock last moved

    void release(const char* why) {
        if (why) fprintf(stderr, "orvo-sim: %s; the audio runs on without waiting for panel events\n", why);
        codec_hold_release(sim_panel_hold);
        done = true;
    }

    void mark() {
        if (sim_panel_unit_mark) sim_panel_unit_mark();
    }

    int work() const { return sim_panel_unit_work ? sim_panel_unit_work() : UNIT_SETTLED; }

    // The clock events are sent by. An event goes out only once the audio has run all the way to the limit
    // made for it and waits there: then the unit takes it between the same two periods on every host.
    double gate(double clock) const {
        if (done) return clock;
        if (!ready || limit_at < 0.0) return -1.0;
        return clock + 1e-9 >= limit_s ? clock : std::min(clock, limit_at - 1e-6);
    }

    void hold_until(double at) {
        codec_hold_until(sim_panel_hold, at);
        limit_s = (ceil(at * 750.0) + 1.0) * PERIOD_S;  // as the hold file rounds it
    }

    // True while the unit is still at the work the last events started; the clock stays where it is,
    // except for the single periods the work asks for.
    bool still_settling(double clock, double wall) {
        if (audio_step_from >= 0.0) {
            if (clock <= audio_step_from) return true;
            audio_step_from = -1.0;
            mark();
            return true;
        }
        const int w = work();
        if (w == UNIT_SETTLED) return false;
        if (wall - settle_started > SETTLE_LIMIT_S) {
            fprintf(stderr, "orvo-sim: the unit is still busy after %.0f s; the audio goes on\n",
                    SETTLE_LIMIT_S);
            return false;
        }
        if (w == UNIT_NEEDS_AUDIO) {
            audio_step_from = clock;
            hold_until(clock);
        }
        return true;
    }

    void step(double clock, int sent) {
        const double wall = wall_seconds();
        if (done) return;
        if (!ready) {
            if (!sim_panel_unit_ready() && wall - started < READY_LIMIT_S) return;
            if (wall - started >= READY_LIMIT_S)
                fprintf(stderr, "orvo-sim: the unit is not ready after %.0f s; the audio starts anyway\n",
                        READY_LIMIT_S);
            ready = true;
            last_move = wall;
        }
        if (clock != last_clock) {
            last_clock = clock;
            last_move = wall;
        }
        if (sent > 0) awaiting_read = true;
        if (awaiting_read) {
            // A unit that neither plays on nor takes its events would hold the run for ever.
            if (wall - last_move > GIVE_UP_S) return release("the unit does not take its panel events");
            if (!sim_panel.delivered()) return;
            awaiting_read = false;
            settling = true;
            settle_started = wall;
            mark();
        }
        if (settling) {
            if (still_settling(clock, wall)) return;
            settling = false;
            last_move = wall;
        }
        if (wall - last_move > GIVE_UP_S) return release("the unit does not take its panel events");
        const double at = sim_panel.next_event_at();
        if (at < 0) return release(nullptr);
        if (at == limit_at) return;
        limit_at = at;
        hold_until(at);
    }
};

// Sends the posted events in order while the unit listens and takes them.
void send_live_events() {
    while (sim_panel.listening()) {
        PanelEvent event;
        {
            std::lock_guard<std::mutex> guard(live_lock);
            if (live_events.empty()) return;
            event = live_events.front();
        }
        // Outside the lock: a host event (a stick's copy) may take a while.
        if (sim_panel.send(event) != 0) return;
        std::lock_guard<std::mutex> guard(live_lock);
        live_events.pop_front();
    }
}

void publish_indicators(uint64_t* last_lines) {
    const uint64_t added = live_lines.added;  // only this thread adds
    if (added == *last_lines) return;
    *last_lines = added;
    std::lock_guard<std::mutex> guard(live_lock);
    live_shown = sim_panel.indicators();
    live_commands = added;
}

void sim_panel_run() {
    CodecPacer pacer;
    uint64_t lines_published = 0;
    while (!sim_panel_quit.load(std::memory_order_acquire)) {
        const double clock = sim_panel_clock();
        const int sent = sim_panel.step(sim_panel_hold.empty() ? clock : pacer.gate(clock));
        if (!sim_panel_hold.empty()) pacer.step(clock, sent);
        send_live_events();
        publish_indicators(&lines_published);
        usleep(1000);
    }
}

}  // namespace

bool panel_command_byte(PanelCommandDecoder* d, uint8_t byte, char* line, size_t size) {
    d->complete = false;
    if (d->count == 0 && command_length(byte) == 0) {
        snprintf(line, size, "panel: unknown byte 0x%02X", byte);
        return true;
    }
    d->bytes[d->count++] = byte;
    if (d->count < command_length(d->bytes[0])) return false;
    describe(d->bytes, line, size);
    d->count = 0;
    d->complete = true;
    return true;
}

void panel_indicators_apply(PanelIndicators* shown, const uint8_t* b) {
    switch (b[0]) {
        case 0x02:
            shown->status_led = b[1];
            return;
        case 0x05:
            if (b[1] == 0xFF) {
                for (uint8_t& led : shown->leds)
                    led = b[2];
            } else if (b[1] < PANEL_LEDS) {
                shown->leds[b[1]] = b[2];
            }
            return;
        case 0x08:
            ++shown->flashes;
            shown->last_flash = b[1];
            return;
        case 0x09:
            shown->led_level = b[1];
            return;
        case 0x0A:
            shown->backlight = b[1];
            return;
        default:
            return;
    }
}

int VirtualPanel::open() {
    close();
    char name[64];
    master_fd = posix_openpt(O_RDWR | O_NOCTTY);
    bool ok = master_fd >= 0 && grantpt(master_fd) == 0 && unlockpt(master_fd) == 0 &&
              ptsname_r(master_fd, name, sizeof name) == 0 && fcntl(master_fd, F_SETFL, O_NONBLOCK) == 0;
    if (ok) {
        slave_fd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ok = slave_fd >= 0 && tcgetattr(slave_fd, &t) == 0;
        // Raw until the unit sets the line up, so nothing is echoed back as if the unit had sent it.
        cfmakeraw(&t);
        int packet = 1;
        ok = ok && tcsetattr(slave_fd, TCSANOW, &t) == 0 && ioctl(master_fd, TIOCPKT, &packet) == 0;
    }
    if (ok) {
        link_path = host_path(PANEL_UART_PATH);
        unlink(link_path.c_str());
        ok = !link_path.empty() && symlink(name, link_path.c_str()) == 0;
        if (!ok) link_path.clear();
    }
    if (!ok) {
        const int err = errno;
        close();
        errno = err;
        return -1;
    }
    return 0;
}

void VirtualPanel::close() {
    if (!link_path.empty()) unlink(link_path.c_str());
    link_path.clear();
    if (slave_fd >= 0) ::close(slave_fd);
    if (master_fd >= 0) ::close(master_fd);
    slave_fd = master_fd = -1;
    unit_listening = false;
    decoder = PanelCommandDecoder{};
    shown = PanelIndicators{};
}

bool VirtualPanel::delivered() const {
    int queued = 0;
    return slave_fd < 0 || (ioctl(slave_fd, FIONREAD, &queued) == 0 && queued == 0);
}

void VirtualPanel::play(std::vector<PanelEvent> events) {
    script = std::move(events);
    next_event = 0;
}

void VirtualPanel::read_commands() {
    uint8_t buf[4097];
    char line[64];
    ssize_t n;
    while ((n = read(master_fd, buf, sizeof buf)) > 0) {
        // Packet mode: a first byte other than TIOCPKT_DATA is a status report without data.
        if (buf[0] != TIOCPKT_DATA) {
            if (buf[0] & TIOCPKT_FLUSHREAD) unit_listening = true;
            continue;
        }
        for (ssize_t i = 1; i < n; ++i) {
            if (!panel_command_byte(&decoder, buf[i], line, sizeof line)) continue;
            if (decoder.complete) panel_indicators_apply(&shown, decoder.bytes);
            if (log) fprintf(log, "%s\n", line);
            if (lines) text_ring_add(lines, line);
        }
    }
    if (log) fflush(log);
}

int VirtualPanel::step(double now) {
    if (master_fd < 0) return 0;
    read_commands();
    int sent = 0;
    while (unit_listening && next_event < script.size() && script[next_event].at <= now) {
        if (send(script[next_event]) != 0) break;  // the unit's input is full: again at the next step
        ++next_event;
        ++sent;
    }
    return sent;
}

int VirtualPanel::send(const PanelEvent& event) {
    if (panel_event_is_host(event)) {
        if (host) host(event);
        return 0;
    }
    const std::vector<uint8_t> bytes = panel_event_bytes(event);
    const ssize_t n = write(master_fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EAGAIN) return -1;
    if (n != static_cast<ssize_t>(bytes.size()) && log)
        fprintf(log, "panel: the event of line %d did not go out whole\n", event.line);
    return 0;
}

int sim_panel_start(const SimPanelOptions& options, std::string* error) {
    if (sim_panel_thread.joinable()) {
        *error = "the virtual panel is already running";
        return -1;
    }
    std::vector<PanelEvent> events;
    if (!options.script_path.empty() && panel_script_load(options.script_path, &events, error) != 0) {
        *error = options.script_path + ": " + *error;
        return -1;
    }
    sim_panel_log = stderr;
    if (!options.log_path.empty()) {
        sim_panel_log = fopen(options.log_path.c_str(), "w");
        if (!sim_panel_log) {
            *error = "cannot write '" + options.log_path + "': " + strerror(errno);
            return -1;
        }
    }
    if (sim_panel.open() != 0) {
        *error = std::string("cannot set up the panel's pseudo-terminal: ") + strerror(errno);
        if (sim_panel_log != stderr) fclose(sim_panel_log);
        sim_panel_log = nullptr;
        return -1;
    }
    sim_panel.set_log(sim_panel_log);
    sim_panel.set_lines(&live_lines);
    sim_panel.set_host(options.host_event);
    sim_panel.play(std::move(events));
    sim_panel_clock = options.clock;
    if (!sim_panel_clock) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        sim_panel_clock = [start] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            return static_cast<double>(now.tv_sec - start.tv_sec) +
                   static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
        };
    }
    sim_panel_hold = options.codec_hold;
    sim_panel_unit_ready = options.unit_ready ? options.unit_ready : [] { return true; };
    sim_panel_unit_mark = options.unit_mark;
    sim_panel_unit_work = options.unit_work;
    sim_panel_quit.store(false, std::memory_order_release);
    sim_panel_thread = std::thread(sim_panel_run);
    return 0;
}

void sim_panel_stop() {
    if (!sim_panel_thread.joinable()) return;
    sim_panel_quit.store(true, std::memory_order_release);
    sim_panel_thread.join();
    sim_panel.step(sim_panel_clock());
    if (sim_panel.events_left() > 0) {
        fprintf(sim_panel_log, "panel: %zu events not sent: %s\n", sim_panel.events_left(),
                sim_panel.listening() ? "the run ended before their time" : "the unit never listened");
    }
    sim_panel.close();
    if (sim_panel_log != stderr) fclose(sim_panel_log);
    sim_panel_log = nullptr;
}

bool sim_panel_post(const PanelEvent& event) {
    std::lock_guard<std::mutex> guard(live_lock);
    if (live_events.size() >= LIVE_EVENTS_MAX) return false;
    live_events.push_back(event);
    return true;
}

TextRing* sim_panel_lines() {
    return &live_lines;
}

PanelIndicators sim_panel_indicators(uint64_t* commands) {
    std::lock_guard<std::mutex> guard(live_lock);
    if (commands) *commands = live_commands;
    return live_shown;
}
