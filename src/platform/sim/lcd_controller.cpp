// The emulated panel controller: a command/data state machine over the MIPI display commands the driver
// uses, writing pixels into the memory behind the glass through the current address window.
#include "platform/sim/lcd_controller.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <array>

#include "log/log.h"

namespace {

// Decodes SPI messages into commands and data for an emulated panel controller, and writes pixels
// into a memory array behind the glass. lcd_controller_receive checks the select and reset lines.
// It then sends command bytes to start_command, which records history and sets the data role, and
// data bytes to receive_data, which fills parameters or passes pixels through receive_pixels to
// store_pixel. All state lives in one global Controller: its Registers part returns to defaults on
// leaving reset, while memory, history, counters and sinks persist. Completing the address window
// counts a frame and hands the rendered glass to each registered sink.
constexpr uint8_t CMD_NOP = 0x00;
constexpr uint8_t CMD_SLEEP_IN = 0x10;
constexpr uint8_t CMD_SLEEP_OUT = 0x11;
constexpr uint8_t CMD_INVERSION_OFF = 0x20;
constexpr uint8_t CMD_INVERSION_ON = 0x21;
constexpr uint8_t CMD_DISPLAY_OFF = 0x28;
constexpr uint8_t CMD_DISPLAY_ON = 0x29;
constexpr uint8_t CMD_COLUMN_SET = 0x2A;
constexpr uint8_t CMD_ROW_SET = 0x2B;
constexpr uint8_t CMD_MEMORY_WRITE = 0x2C;
constexpr uint8_t CMD_TEARING_OFF = 0x34;
constexpr uint8_t CMD_TEARING_ON = 0x35;
constexpr uint8_t CMD_MEMORY_ACCESS = 0x36;
constexpr uint8_t CMD_PIXEL_FORMAT = 0x3A;
constexpr uint8_t MADCTL_EXCHANGE = 0x20;  // row/column exchange: column addresses select native rows

// What the data bytes after the current command are.
enum DataRole { NO_DATA, PARAMETERS, PIXELS, DROPPED };

// Fields in LcdControllerState order: asleep, display off, no inversion or tearing effect, madctl
// 0, format 6 (18 bits), and neither window set, so pixels are refused until both a column and a
// row window are accepted.
constexpr LcdControllerState POWER_ON_STATE = {
    true, false, false, false, 0x00, 6, false, false, 0, 0, 0, 0,
};

// What a hardware reset returns to its defaults.
struct Registers {
    LcdControllerState state = POWER_ON_STATE;
    uint8_t command = CMD_NOP;
    DataRole role = NO_DATA;
    int expected = 0;  // parameters the command takes
    int received = 0;
    uint8_t params[4] = {};
    uint16_t column = 0, row = 0;  // the write cursor, controller addresses
    uint8_t partial[3] = {};       // bytes of a pixel (group) not yet complete
    int partial_count = 0;
    // Monotonic time of the last sleep out; -1 means none since reset, which turns off the settle
    // check in start_command.
    double sleep_out_at = -1;
};

// Registers is a base so that leaving reset can assign a fresh Registers over just that part;
// memory, history, counts, refusals, frames and sinks outlive a hardware reset.
struct Controller : Registers {
    std::array<uint16_t, LCD_GLASS_WIDTH * LCD_GLASS_HEIGHT> memory{};
    // Starts true, so the first accepted message after power-on also resets the registers.
    bool held_in_reset = true;
    std::deque<LcdCommandRecord> history;
    std::array<uint64_t, 256> counts{};
    uint64_t refusals = 0;
    uint64_t frames = 0;
    std::array<LcdFrameSink, LCD_FRAME_SINKS> sinks{};
};

Controller ctl;
// Buffer for the rendered glass handed to frame sinks; it is rewritten at each frame that has a
// sink.
std::array<uint16_t, LCD_GLASS_WIDTH * LCD_GLASS_HEIGHT> glass_image;

// The monotonic clock keeps the settle timing independent of wall-clock changes.
double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts the refusal before logging it; the message is cut to fit 160 bytes, and the format
// attribute lets the compiler check the arguments.
__attribute__((format(printf, 1, 2))) void refuse(const char* format, ...) {
    ++ctl.refusals;
    char text[160];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    debug_log(LOG_WARN, "LCD controller refused: %s", text);
}

bool exchanged() {
    return (ctl.state.madctl & MADCTL_EXCHANGE) != 0;
}

// Inclusive address range of the glass for column (true) or row addresses in the current orientation.
void glass_range(bool columns, int* first, int* last) {
    // Column addresses select native columns unless exchange is on, and row addresses select them
    // only when it is on. Example: not exchanged, columns give 2..129; exchanged, columns give
    // 1..128.
    const bool native_columns = columns != exchanged();
    *first = native_columns ? LCD_GLASS_FIRST_COLUMN : LCD_GLASS_FIRST_ROW;
    *last = *first + (native_columns ? LCD_GLASS_WIDTH : LCD_GLASS_HEIGHT) - 1;
}

bool window_inside_glass() {
    int c0, c1, r0, r1;
    glass_range(true, &c0, &c1);
    glass_range(false, &r0, &r1);
    const LcdControllerState& s = ctl.state;
    return s.column_start >= c0 && s.column_end <= c1 && s.row_start >= r0 && s.row_end <= r1;
}

// Adds data to the latest history record: only the first 8 bytes are kept, but data_bytes counts
// them all. Before any accepted command, nothing is recorded.
void note_data(const uint8_t* bytes, size_t n) {
    if (ctl.history.empty()) return;
    LcdCommandRecord& r = ctl.history.back();
    for (size_t i = 0; i < n && r.data_bytes + i < sizeof r.first; ++i)
        r.first[r.data_bytes + i] = bytes[i];
    r.data_bytes += static_cast<uint32_t>(n);
}

void set_window(bool columns) {
    // Two big-endian 16-bit addresses: parameters 00 02 00 81 give start 2 and end 129, the full
    // native column range when not exchanged.
    const uint16_t start = static_cast<uint16_t>(ctl.params[0] << 8 | ctl.params[1]);
    const uint16_t end = static_cast<uint16_t>(ctl.params[2] << 8 | ctl.params[3]);
    const char* what = columns ? "column" : "row";
    int first, last;
    glass_range(columns, &first, &last);
    // A refused window leaves the previous bounds and the set flag unchanged.
    if (start > end) return refuse("%s window %u..%u ends before it starts", what, start, end);
    if (start < first || end > last)
        return refuse("%s window %u..%u outside the panel's %d..%d", what, start, end, first, last);
    LcdControllerState& s = ctl.state;
    (columns ? s.column_start : s.row_start) = start;
    (columns ? s.column_end : s.row_end) = end;
    (columns ? s.columns_set : s.rows_set) = true;
}

// Runs once all parameters have arrived; single-parameter commands read params[0].
void run_parameters() {
    const uint8_t p = ctl.params[0];
    switch (ctl.command) {
        case CMD_COLUMN_SET:
        case CMD_ROW_SET:
            set_window(ctl.command == CMD_COLUMN_SET);
            break;
        case CMD_MEMORY_ACCESS:
            // The whole byte is stored, but only the exchange bit changes addressing; the other
            // bits only produce a warning.
            ctl.state.madctl = p;
            if (p & ~MADCTL_EXCHANGE)
                debug_log(LOG_WARN, "LCD controller: memory access bits 0x%02X are not emulated",
                          p & ~MADCTL_EXCHANGE);
            break;
        case CMD_PIXEL_FORMAT:
            // Any other format is refused, and the previous one stays.
            if (p == 3 || p == 5 || p == 6)
                ctl.state.pixel_format = p;
            else
                refuse("pixel format %u", p);
            break;
        case CMD_TEARING_ON:
            // The parameter byte is not inspected.
            ctl.state.tearing_on = true;
            break;
        default:
            break;
    }
    // Any further data bytes for this command are then refused as data without a command.
    ctl.role = NO_DATA;
}

// A new command ends the previous one; whatever it left incomplete is lost.
void end_command() {
    // Runs before the settle check, so even a dropped command ends the previous one.
    if (ctl.role == PARAMETERS && ctl.received < ctl.expected)
        refuse("command 0x%02X cut short after %d of %d parameters", ctl.command, ctl.received, ctl.expected);
    if (ctl.role == PIXELS && ctl.partial_count > 0)
        refuse("pixel stream ended inside a pixel (%d bytes left over)", ctl.partial_count);
    ctl.role = NO_DATA;
    ctl.partial_count = 0;
}

void start_command(uint8_t command) {
    end_command();
    // Within the settle time the command is dropped: it is not recorded or counted, ctl.command
    // keeps the previous code, and its data is ignored through the DROPPED role.
    if (ctl.sleep_out_at >= 0) {
        const double since = now_s() - ctl.sleep_out_at;
        if (since < LCD_SLEEP_OUT_SETTLE_S) {
            ctl.role = DROPPED;
            return refuse("command 0x%02X %.2f ms after sleep out", command, since * 1e3);
        }
    }
    ctl.command = command;
    // History keeps the latest LCD_HISTORY_RECORDS accepted commands; counts has one slot per byte
    // value.
    ctl.history.push_back(LcdCommandRecord{command, 0, {}});
    if (ctl.history.size() > LCD_HISTORY_RECORDS) ctl.history.pop_front();
    ++ctl.counts[command];

    LcdControllerState& s = ctl.state;
    int parameters = 0;
    switch (command) {
        case CMD_NOP:
            break;
        case CMD_SLEEP_IN:
            s.sleeping = true;
            break;
        case CMD_SLEEP_OUT:
            s.sleeping = false;
            ctl.sleep_out_at = now_s();
            break;
        case CMD_INVERSION_OFF:
        case CMD_INVERSION_ON:
            s.inverted = command == CMD_INVERSION_ON;
            break;
        case CMD_DISPLAY_OFF:
        case CMD_DISPLAY_ON:
            s.display_on = command == CMD_DISPLAY_ON;
            break;
        case CMD_TEARING_OFF:
            s.tearing_on = false;
            break;
        case CMD_COLUMN_SET:
        case CMD_ROW_SET:
            parameters = 4;
            break;
        case CMD_MEMORY_ACCESS:
        case CMD_PIXEL_FORMAT:
        case CMD_TEARING_ON:
            parameters = 1;
            break;
        case CMD_MEMORY_WRITE:
            // Memory write takes no parameters. It moves the cursor to the window start, and every
            // data byte after it is pixel data until the next command. The window itself is
            // checked only when pixels arrive.
            ctl.role = PIXELS;
            ctl.column = s.column_start;
            ctl.row = s.row_start;
            return;
        default:
            // An unknown command is refused once; its data bytes are then ignored quietly instead
            // of each being refused.
            ctl.role = DROPPED;
            return refuse("command 0x%02X is not emulated", command);
    }
    ctl.role = parameters > 0 ? PARAMETERS : NO_DATA;
    ctl.expected = parameters;
    ctl.received = 0;
}

// Keeps the top 5, 6 and 5 bits of the three bytes: FC FC FC becomes 0xFFFF.
uint16_t rgb565_from_666(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Widens 4-bit channels by repeating their top bits: 15 becomes 31 for red and blue and 63 for
// green, and 8 becomes 17 and 34.
uint16_t rgb565_from_444(unsigned r, unsigned g, unsigned b) {
    return static_cast<uint16_t>((r << 1 | r >> 3) << 11 | (g << 2 | g >> 2) << 5 | (b << 1 | b >> 3));
}

void store_pixel(uint16_t colour) {
    const bool swap = exchanged();
    const int native_column = swap ? ctl.row : ctl.column;
    const int native_row = swap ? ctl.column : ctl.row;
    // Not exchanged, column 2 and row 1 land at index 0, and column 129 and row 128 land at 16383.
    ctl.memory[static_cast<size_t>((native_row - LCD_GLASS_FIRST_ROW) * LCD_GLASS_WIDTH + native_column -
                                   LCD_GLASS_FIRST_COLUMN)] = colour;
    const LcdControllerState& s = ctl.state;
    // The cursor moves along a window row first, then wraps to the start of the next row.
    if (ctl.column < s.column_end) {
        ++ctl.column;
        return;
    }
    ctl.column = s.column_start;
    if (ctl.row < s.row_end) {
        ++ctl.row;
        return;
    }
    // The window is full: the cursor wraps to its start, as the controller's does.
    ctl.row = s.row_start;
    // The number is taken before the increment, so the first frame is 0.
    const uint64_t frame = ctl.frames++;
    bool glass_taken = false;
    for (LcdFrameSink sink : ctl.sinks) {
        if (!sink) continue;
        // The glass is rendered at most once per frame, and only when some sink exists; every sink
        // sees the same buffer.
        if (!glass_taken) lcd_controller_glass(glass_image.data());
        glass_taken = true;
        sink(glass_image.data(), frame);
    }
}

void receive_pixels(const uint8_t* bytes, size_t n) {
    const LcdControllerState& s = ctl.state;
    // Refusing sets DROPPED, so the rest of this memory write is ignored without further refusals.
    if (!s.columns_set || !s.rows_set) {
        ctl.role = DROPPED;
        return refuse("%zu pixel bytes before a window", n);
    }
    if (!window_inside_glass()) {
        ctl.role = DROPPED;
        return refuse("%zu pixel bytes for a window outside the panel", n);
    }
    // Format 5 gives one pixel per two bytes, format 6 one pixel per three bytes, and format 3 two
    // pixels per three bytes.
    const int group = s.pixel_format == 5 ? 2 : 3;  // 12-bit pixels come in pairs of three bytes
    for (size_t i = 0; i < n; ++i) {
        ctl.partial[ctl.partial_count++] = bytes[i];
        if (ctl.partial_count < group) continue;
        ctl.partial_count = 0;
        const uint8_t* p = ctl.partial;
        if (s.pixel_format == 5) {
            // 16-bit pixels arrive high byte first and are stored unchanged.
            store_pixel(static_cast<uint16_t>(p[0] << 8 | p[1]));
        } else if (s.pixel_format == 6) {
            store_pixel(rgb565_from_666(p[0], p[1], p[2]));
        } else {
            // The three bytes AB CD EF become two pixels, with channels A, B, C and D, E, F.
            store_pixel(rgb565_from_444(p[0] >> 4, p[0] & 15, p[1] >> 4));
            store_pixel(rgb565_from_444(p[1] & 15, p[2] >> 4, p[2] & 15));
        }
    }
}

void receive_data(const uint8_t* bytes, size_t n) {
    size_t i = 0;
    // Takes one byte at a time, so a message can finish a command's parameters and still carry
    // more bytes. Once run_parameters sets NO_DATA, the leftover bytes reach the switch below.
    while (ctl.role == PARAMETERS && i < n) {
        ctl.params[ctl.received++] = bytes[i];
        note_data(bytes + i, 1);
        ++i;
        if (ctl.received == ctl.expected) run_parameters();
    }
    if (i == n) return;
    switch (ctl.role) {
        case PIXELS:
            note_data(bytes + i, n - i);
            return receive_pixels(bytes + i, n - i);
        case DROPPED:
            return;
        default:
            // Leftover bytes, or data with no command expecting it, are refused once with their
            // count.
            return refuse("%zu data bytes without a command", n - i);
    }
}

}  // namespace

void lcd_controller_power_on() {
    // Frame sinks survive power-on, while everything else, memory included, returns to its initial
    // values.
    const auto sinks = ctl.sinks;
    ctl = Controller{};
    ctl.sinks = sinks;
}

void lcd_controller_receive(const uint8_t* bytes, size_t length, const LcdLines& lines) {
    // While chip select is inactive, messages are refused and ignored.
    if (!lines.selected) return refuse("%zu bytes while not selected", length);
    if (lines.reset_held) {
        // Marks the controller, so the first selected message after reset is released resets the
        // registers.
        ctl.held_in_reset = true;
        return refuse("%zu bytes while held in reset", length);
    }
    if (ctl.held_in_reset) {
        // Out of reset: registers at their defaults, memory as it was.
        static_cast<Registers&>(ctl) = Registers{};
        ctl.held_in_reset = false;
    }
    // With the data line high, the whole message is data; otherwise each byte is a command, run in
    // order.
    if (lines.data) return receive_data(bytes, length);
    for (size_t i = 0; i < length; ++i)
        start_command(bytes[i]);
}

LcdControllerState lcd_controller_state() {
    return ctl.state;
}

const uint16_t* lcd_controller_memory() {
    return ctl.memory.data();
}

void lcd_controller_glass(uint16_t* out) {
    const LcdControllerState& s = ctl.state;
    // Blanking takes priority over inversion; out needs room for LCD_GLASS_WIDTH x
    // LCD_GLASS_HEIGHT values.
    const bool blank = s.sleeping || !s.display_on;
    for (size_t i = 0; i < ctl.memory.size(); ++i)
        out[i] = blank ? 0 : s.inverted ? static_cast<uint16_t>(~ctl.memory[i]) : ctl.memory[i];
}

const std::deque<LcdCommandRecord>& lcd_controller_history() {
    return ctl.history;
}

uint64_t lcd_controller_command_count(uint8_t command) {
    return ctl.counts[command];
}

uint64_t lcd_controller_refusals() {
    return ctl.refusals;
}

uint64_t lcd_controller_frames() {
    return ctl.frames;
}

void lcd_controller_set_frame_sink(LcdFrameSink sink) {
    // Clearing every slot first makes sink the only one; nullptr leaves none.
    ctl.sinks = {};
    ctl.sinks[0] = sink;
}

bool lcd_controller_add_frame_sink(LcdFrameSink sink) {
    // Takes the first slot that is empty or already holds sink.
    for (LcdFrameSink& s : ctl.sinks)
        if (s == nullptr || s == sink) {
            s = sink;
            return true;
        }
    return false;
}

void lcd_controller_remove_frame_sink(LcdFrameSink sink) {
    for (LcdFrameSink& s : ctl.sinks)
        if (s == sink) s = nullptr;
}
