// The web front panel's thread: a WebSocket per page, fed at each tick with what changed on the unit.
#include "platform/sim/web_panel.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "platform/sim/lcd_controller.h"
#include "platform/sim/usb_midi.h"
#include "platform/sim/virtual_panel.h"
#include "platform/sim/web_files.h"
#include "platform/sim/web_server.h"

namespace {

// Passed to web_server_poll on each pass of run(); send_changes runs after every poll, so the
// page's state, frames and audio go out even when no browser sends anything.
constexpr int TICK_MS = 5;
constexpr size_t FRAME_BACKLOG = 256 * 1024;  // a frame waits while a client has more than this to read
// At 48 kHz stereo 16-bit the codec makes 192000 bytes a second, so 96 * 1024 = 98304 bytes is
// about 0.51 s; send_audio passes it as the backlog limit to web_server_send.
constexpr size_t AUDIO_BACKLOG = 96 * 1024;   // half a second of audio; more and the client loses audio
// 4800 frames at 48 kHz is 0.1 s; one audio message is then at most 1 + 4 * 4800 = 19201 bytes,
// and send_audio's static buffer holds 2 * 4800 samples.
constexpr size_t AUDIO_CHUNK_FRAMES = 4800;   // at most 0.1 s per message
// A newly opened page is sent up to this many of the latest unit log lines and of the latest panel
// command lines.
constexpr size_t LOG_LINES_AT_OPEN = 200;
// The most log lines, and separately command lines, that send_changes broadcasts in one tick.
constexpr size_t LOG_LINES_PER_TICK = 100;
// The first byte of a binary message says what it holds.
constexpr char MSG_FRAME = 1;    // to the page: frame number (u32 LE), then the glass in RGB565 LE
constexpr char MSG_AUDIO = 2;    // to the page: interleaved stereo s16 LE at 48 kHz
// It shares the value 1 with MSG_FRAME; the kind byte is only read in one direction, so the two
// cannot be confused.
constexpr char MSG_LINE_IN = 1;  // from the page: interleaved stereo s16 LE at 48 kHz
// One frame message is therefore 1 kind byte + 4 frame-number bytes + 2 bytes per pixel.
constexpr size_t GLASS_PIXELS = LCD_GLASS_WIDTH * LCD_GLASS_HEIGHT;

// One entry per open WebSocket, added in opened and removed in closed.
struct Client {
    int id = 0;
    // Set by "audio on" and "audio off"; send_audio sends to these clients only.
    bool audio = false;
    // The frame number this client was last sent. UINT64_MAX stands for none, so the first
    // send_frames after the LCD's first flush sends a frame to a new client.
    uint64_t frame_sent = UINT64_MAX;
};

// The LCD's latest frame: written by the thread that flushes the display, read by the panel's thread.
std::mutex frame_lock;
// Guarded by frame_lock, together with frame_number and frame_any.
uint16_t frame_glass[GLASS_PIXELS];
uint64_t frame_number = 0;
// Stays false until on_frame runs, so send_frames sends nothing before the LCD has flushed once.
bool frame_any = false;

// The rest is the panel thread's own (set up before it starts).
WebPanelOptions options;
WebServer server;
std::thread thread;
// Set by web_panel_stop and read by run() before each pass, so the thread ends within about one
// poll timeout.
std::atomic<bool> quit{false};
// Used by the handlers and send_changes on the panel thread; web_panel_stop clears it only after
// the join.
std::vector<Client> clients;
// The id of the page that feeds the codec's line-in, or 0 when none does.
int line_in_owner = 0;
// The folder name plugged into each stick slot, indexed by the event's id, or empty; shown to
// every page by sticks_json.
std::string plugged[2];
// The last states broadcast. -1, and UINT64_MAX for commands_sent, match no real value, so the
// first send_changes always broadcasts them.
int ready_sent = -1;
int usb_midi_sent = -1;
uint64_t commands_sent = UINT64_MAX;
// Read cursors into the unit log ring and the command-line ring, moved forward by text_ring_since.
uint64_t log_next = 0, command_line_next = 0;
// Cursor into the codec tap's output; codec_tap_listen moves it forward.
uint64_t audio_position = 0;

// Runs on the thread that flushes the LCD. The whole glass is copied under the lock, so
// frame_message never reads half of one frame and half of another.
void on_frame(const uint16_t* glass, uint64_t frame) {
    std::lock_guard<std::mutex> guard(frame_lock);
    memcpy(frame_glass, glass, sizeof frame_glass);
    frame_number = frame;
    frame_any = true;
}

// Keeps a name to one path component: '/' is not in the allowed set, and a leading '.' rules out
// ".", ".." and hidden folders. For example "../x" fails on its first character and "a/b" fails on
// '/'.
bool stick_name_ok(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return false;
    return name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+-") ==
           std::string::npos;
}

// A stick's copy follows no link: a link could take files from outside the sandbox.
bool without_links(const std::string& dir) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_symlink(error)) return false;
    }
    return !error;
}

// What can go into a log line of a command from outside: printable ASCII, at most 80 bytes.
std::string printable(const std::string& text) {
    // Cuts the text to 80 bytes first, then replaces each control byte and each byte above 0x7E
    // with '?', so a page cannot put line breaks or escapes into the log.
    std::string out = text.substr(0, 80);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return out;
}

// Each item is escaped by json_string; for example {"a", "b"} gives ["a","b"] and an empty vector
// gives [].
std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + json_string(items[i]);
    return out + "]";
}

void send_text(int id, const std::string& json) {
    web_server_send(&server, id, WS_TEXT, json);
}

void broadcast(const std::string& json) {
    for (const Client& c : clients)
        send_text(c.id, json);
}

// Looks a client up by its connection id; nullptr when no open client has that id.
Client* client(int id) {
    for (Client& c : clients)
        if (c.id == id) return &c;
    return nullptr;
}

// Rebuilds the indicators message from the panel's current state, for example
// {"t":"panel","leds":[1,0,0,0],"status":255,"level":255,"backlight":0,"flashes":0,"flash":0}; the
// command count it fetches is not used here.
std::string panel_json() {
    uint64_t commands = 0;
    const PanelIndicators p = sim_panel_indicators(&commands);
    std::string leds;
    for (int i = 0; i < PANEL_LEDS; ++i)
        leds += (i ? "," : "") + std::to_string(p.leds[i]);
    return "{\"t\":\"panel\",\"leds\":[" + leds + "],\"status\":" + std::to_string(p.status_led) +
           ",\"level\":" + std::to_string(p.led_level) + ",\"backlight\":" + std::to_string(p.backlight) +
           ",\"flashes\":" + std::to_string(p.flashes) + ",\"flash\":" + std::to_string(p.last_flash) + "}";
}

// Scans sticks_dir again on each call, so folders added or removed since the last call show up; an
// empty slot appears as "".
std::string sticks_json() {
    return "{\"t\":\"sticks\",\"list\":" + json_list(web_stick_folders(options.sticks_dir)) +
           ",\"plugged\":" + json_list({plugged[0], plugged[1]}) + "}";
}

// Built for each client separately: "mine" is true only for the page that owns the line-in, while
// "source" is the same for all.
std::string input_json(int id) {
    return std::string("{\"t\":\"input\",\"source\":\"") +
           (options.tap && options.tap->live.load(std::memory_order_relaxed) ? "live" : "codec") +
           "\",\"mine\":" + (line_in_owner == id ? "true" : "false") + "}";
}

std::string lines_json(const char* kind, const std::vector<std::string>& lines) {
    return std::string("{\"t\":\"") + kind + "\",\"lines\":" + json_list(lines) + "}";
}

// The string is allocated before the lock is taken, so the lock is held only while the bytes are
// filled in. Only the low 32 bits of the frame number are sent, little-endian: frame 0x0102 gives
// 02 01 00 00. Each RGB565 pixel is sent low byte first.
std::string frame_message() {
    std::string m(1 + 4 + sizeof frame_glass, '\0');
    std::lock_guard<std::mutex> guard(frame_lock);
    m[0] = MSG_FRAME;
    for (int i = 0; i < 4; ++i)
        m[1 + i] = static_cast<char>(frame_number >> (8 * i));
    for (size_t i = 0; i < GLASS_PIXELS; ++i) {
        m[5 + 2 * i] = static_cast<char>(frame_glass[i] & 0xFF);
        m[6 + 2 * i] = static_cast<char>(frame_glass[i] >> 8);
    }
    return m;
}

// The frame number is read under the lock, and the message is built at most once per tick and only
// if some client lacks that frame. frame_message locks again, so it may carry a newer frame than
// latest; that client is then sent the frame again at the next tick.
void send_frames() {
    uint64_t latest = 0;
    {
        std::lock_guard<std::mutex> guard(frame_lock);
        if (!frame_any) return;
        latest = frame_number;
    }
    std::string message;
    for (Client& c : clients) {
        if (c.frame_sent == latest) continue;
        if (message.empty()) message = frame_message();
        // A client behind gets the newest frame once it has caught up: it never sees a stale one late.
        if (web_server_send(&server, c.id, WS_BINARY, message, FRAME_BACKLOG) == 0) c.frame_sent = latest;
    }
}

// The tap is read once per tick into a static buffer, shared by every client with audio on; the
// read also moves audio_position forward when no client listens. n frames become 1 + 4 * n bytes.
void send_audio() {
    if (!options.tap) return;
    static int16_t samples[2 * AUDIO_CHUNK_FRAMES];
    const size_t n = codec_tap_listen(options.tap, &audio_position, samples, AUDIO_CHUNK_FRAMES);
    if (n == 0) return;
    std::string message(1 + 4 * n, '\0');
    message[0] = MSG_AUDIO;
    for (size_t i = 0; i < 2 * n; ++i) {
        message[1 + 2 * i] = static_cast<char>(samples[i] & 0xFF);
        // The mask after the shift drops the copies of the sign bit, so -2 (0xFFFE) is sent as FE
        // FF.
        message[2 + 2 * i] = static_cast<char>((samples[i] >> 8) & 0xFF);
    }
    for (const Client& c : clients)
        if (c.audio) web_server_send(&server, c.id, WS_BINARY, message, AUDIO_BACKLOG);
}

// Each piece is broadcast only when it differs from what was last sent: readiness, the USB MIDI
// plug state and the panel indicators. New log and command lines, frames and audio follow.
void send_changes() {
    // When unit_ready is empty, the unit counts as ready.
    const int ready = !options.unit_ready || options.unit_ready() ? 1 : 0;
    if (ready != ready_sent)
        broadcast(std::string("{\"t\":\"ready\",\"ready\":") + (ready ? "true}" : "false}"));
    ready_sent = ready;
    const int usb_midi = sim_usb_midi_plugged() ? 1 : 0;
    if (usb_midi != usb_midi_sent)
        broadcast(std::string("{\"t\":\"usbmidi\",\"plugged\":") + (usb_midi ? "true}" : "false}"));
    usb_midi_sent = usb_midi;
    uint64_t commands = 0;
    // Only the command count is compared here; panel_json reads the indicators again when they
    // need to be sent.
    sim_panel_indicators(&commands);
    if (commands != commands_sent) broadcast(panel_json());
    commands_sent = commands;
    if (options.unit_log) {
        const auto lines = text_ring_since(options.unit_log, &log_next, LOG_LINES_PER_TICK);
        if (!lines.empty()) broadcast(lines_json("log", lines));
    }
    const auto commands_lines = text_ring_since(sim_panel_lines(), &command_line_next, LOG_LINES_PER_TICK);
    if (!commands_lines.empty()) broadcast(lines_json("cmd", commands_lines));
    send_frames();
    send_audio();
}

// Sends the new page the whole current state in a fixed order. It uses the values last broadcast,
// so before the first tick a page is told ready false and USB MIDI unplugged.
void opened(int id) {
    clients.push_back(Client{id});
    send_text(id, std::string("{\"t\":\"hello\",\"sound\":") + (options.tap ? "true" : "false") + "}");
    send_text(id, std::string("{\"t\":\"ready\",\"ready\":") + (ready_sent == 1 ? "true}" : "false}"));
    send_text(id, std::string("{\"t\":\"usbmidi\",\"plugged\":") + (usb_midi_sent == 1 ? "true}" : "false}"));
    send_text(id, panel_json());
    send_text(id, sticks_json());
    send_text(id, input_json(id));
    // What happened before the page opened, so far as it is still kept.
    uint64_t from = log_next > LOG_LINES_AT_OPEN ? log_next - LOG_LINES_AT_OPEN : 0;
    if (options.unit_log)
        send_text(id, lines_json("log", text_ring_since(options.unit_log, &from, LOG_LINES_AT_OPEN)));
    from = command_line_next > LOG_LINES_AT_OPEN ? command_line_next - LOG_LINES_AT_OPEN : 0;
    send_text(id, lines_json("cmd", text_ring_since(sim_panel_lines(), &from, LOG_LINES_AT_OPEN)));
}

// Owner 0 returns the codec to its own source. Every page is told again, because "mine" changes
// for the old owner and the new one.
void set_line_in(int owner) {
    line_in_owner = owner;
    if (options.tap) options.tap->live.store(owner != 0 ? 1 : 0, std::memory_order_relaxed);
    for (const Client& c : clients)
        send_text(c.id, input_json(c.id));
}

// When the page that owned the line-in closes, the input goes back to the codec.
void closed(int id) {
    clients.erase(
        std::remove_if(clients.begin(), clients.end(), [id](const Client& c) { return c.id == id; }),
        clients.end());
    if (line_in_owner == id) set_line_in(0);
}

// Only refusals are logged, and the page's text is passed through printable first. The reply
// always echoes the command in full, escaped by json_string.
void reply(int id, const std::string& text, const std::string& error) {
    if (!error.empty()) debug_log(LOG_WARN, "web: refused '%s': %s", printable(text).c_str(), error.c_str());
    send_text(id, "{\"t\":\"reply\",\"cmd\":" + json_string(text) +
                      ",\"ok\":" + (error.empty() ? "true" : "false") +
                      (error.empty() ? "" : ",\"error\":" + json_string(error)) + "}");
}

// Every path ends in exactly one reply: a refusal returns early with its reason, and success falls
// through to the ok reply at the end.
void run_command(int id, const std::string& text) {
    WebCommand command;
    std::string error;
    if (web_command_parse(text, options.sticks_dir, &command, &error) != 0) return reply(id, text, error);
    switch (command.kind) {
        case WebCommand::AUDIO:
            if (!options.tap) return reply(id, text, "this run has no sound");
            client(id)->audio = command.on;
            break;
        case WebCommand::INPUT:
            if (!options.tap) return reply(id, text, "this run has no sound");
            // "input live" takes the line-in even from another page; "input codec" is accepted
            // only from the owner, or when no page owns it.
            if (command.on)
                set_line_in(id);
            else if (line_in_owner == id || line_in_owner == 0)
                set_line_in(0);
            else
                return reply(id, text, "another page feeds the input");
            break;
        case WebCommand::STICKS:
            send_text(id, sticks_json());
            break;
        case WebCommand::EVENT: {
            const PanelEvent& e = command.event;
            if (e.kind == PanelEventKind::USB_MIDI && !sim_usb_midi_plugged())
                return reply(id, text, "no USB MIDI device is plugged in");
            // If the post fails, the refusal returns before plugged is updated, so the stick list
            // does not change for an event that was not queued.
            if (!sim_panel_post(e)) return reply(id, text, "too many events are waiting; try again");
            if (e.kind == PanelEventKind::STICK_PLUG || e.kind == PanelEventKind::STICK_UNPLUG) {
                // After web_command_parse, a stick-plug event's text is the full folder path;
                // filename() recovers the name the page listed.
                plugged[e.id] = e.kind == PanelEventKind::STICK_PLUG
                                    ? std::filesystem::path(e.text).filename().string()
                                    : "";
                broadcast(sticks_json());
            }
            break;
        }
    }
    reply(id, text, "");
}

// A message must be the kind byte followed by at least one whole 4-byte stereo frame: 9 bytes is 2
// frames, while 8 bytes or 1 byte is refused.
void take_line_in(int id, const std::string& data) {
    if (data.size() < 5 || (data.size() - 1) % 4 != 0 || data[0] != MSG_LINE_IN)
        return reply(id, "(binary message)", "not line-in audio: kind 1, then whole stereo 16-bit frames");
    // Audio from a page that no longer owns the input, or in a run without sound, is dropped
    // without a reply.
    if (id != line_in_owner || !options.tap) return;  // a page that has just let go of the input
    // Static and sized for the largest message the server accepts, so any message that passed the
    // check above fits.
    static int16_t samples[2 * (WEB_MESSAGE_MAX / 4)];
    const size_t frames = (data.size() - 1) / 4;
    for (size_t i = 0; i < 2 * frames; ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(data[1 + 2 * i]) |
                                          static_cast<uint8_t>(data[2 + 2 * i]) << 8);
    codec_tap_line_in(options.tap, samples, frames);
}

// Text messages are commands; every other message is handed to take_line_in, which refuses what is
// not line-in audio.
void message(int id, int opcode, const std::string& data) {
    if (opcode == WS_TEXT) return run_command(id, data);
    take_line_in(id, data);
}

void run() {
    const WebHandlers handlers{opened, message, closed};
    while (!quit.load(std::memory_order_acquire)) {
        web_server_poll(&server, TICK_MS, handlers);
        send_changes();
    }
}

}  // namespace

// Returns an empty list when the folder cannot be opened. lstat keeps links to folders out of the
// list, and the sort gives every page the same order.
std::vector<std::string> web_stick_folders(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        struct stat st {};
        const std::string name = e->d_name;
        if (stick_name_ok(name) && lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Checks in this order: length, printable ASCII, the page's own commands, then a panel-script
// event with the kinds a page may not send removed. *command is written only on success.
int web_command_parse(const std::string& text, const std::string& sticks_dir, WebCommand* command,
                      std::string* error) {
    if (text.size() > WEB_COMMAND_MAX) {
        *error = "a command is at most " + std::to_string(WEB_COMMAND_MAX) + " bytes";
        return -1;
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            *error = "a command is printable ASCII on one line";
            return -1;
        }
    }
    WebCommand c;
    if (text == "audio on" || text == "audio off") {
        c.kind = WebCommand::AUDIO;
        c.on = text == "audio on";
    } else if (text == "input live" || text == "input codec") {
        c.kind = WebCommand::INPUT;
        c.on = text == "input live";
    } else if (text == "sticks") {
        c.kind = WebCommand::STICKS;
    } else {
        if (text.find('#') != std::string::npos) {
            *error = "'#' has no place in a command";
            return -1;
        }
        if (panel_event_parse(text, &c.event, error) != 0) return -1;
        PanelEvent& e = c.event;
        if (e.kind == PanelEventKind::RAW) {
            *error = "raw bytes on the panel link are for scripts only";
            return -1;
        }
        if (e.kind == PanelEventKind::FRAMES) {
            *error = "holding the panel for main-loop frames is for scripts only";
            return -1;
        }
        // 0x21..0x7E is printable ASCII without the space.
        if (e.kind == PanelEventKind::KEY && (e.value < 0x21 || e.value > 0x7E)) {
            *error = "a service key is one printable character";
            return -1;
        }
        if (e.kind == PanelEventKind::STICK_PLUG) {
            // The name must be one that web_stick_folders lists, so it follows stick_name_ok's
            // rules and cannot name a path outside sticks_dir.
            const std::vector<std::string> offered = web_stick_folders(sticks_dir);
            if (e.text.empty()) {
                *error = "stick-plug needs the name of a folder the page lists";
                return -1;
            }
            if (std::find(offered.begin(), offered.end(), e.text) == offered.end()) {
                *error = "'" + e.text + "' is not a folder the page lists";
                return -1;
            }
            const std::string folder = sticks_dir + "/" + e.text;
            if (!without_links(folder)) {
                *error = "'" + e.text + "' holds links; a stick is copied from plain files only";
                return -1;
            }
            // The event is posted with the full folder path in place of the name the page sent.
            e.text = folder;
        }
    }
    *command = std::move(c);
    return 0;
}

// The options are copied before anything starts, because the thread and the handlers read them. If
// the LCD refuses the frame sink, the server opened just before is closed again, and no thread is
// started.
int web_panel_start(const WebPanelOptions& o, std::string* error) {
    options = o;
    if (web_server_open(&server, o.address, o.port, error) != 0) return -1;
    server.files = WEB_FILES;
    server.file_count = WEB_FILE_COUNT;
    if (lcd_controller_add_frame_sink(on_frame) != 0) {
        web_server_close(&server);
        *error = "the LCD has no room for another frame sink";
        return -1;
    }
    // Cleared here so that a start after a stop runs its loop.
    quit.store(false, std::memory_order_release);
    thread = std::thread(run);
    return 0;
}

int web_panel_port() {
    return server.port;
}

// A no-op when no thread runs. The thread is joined before the sink is removed and the server is
// closed, so the thread never polls a closed server; the line-in goes back to the codec.
void web_panel_stop() {
    if (!thread.joinable()) return;
    quit.store(true, std::memory_order_release);
    thread.join();
    lcd_controller_remove_frame_sink(on_frame);
    web_server_close(&server);
    clients.clear();
    if (options.tap) options.tap->live.store(0, std::memory_order_relaxed);
}
