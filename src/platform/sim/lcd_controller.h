// The emulated panel controller: decodes the command/data byte stream of the LCD bus into the image that
// a 128 x 128 RGB565 panel would show, and logs what a real controller would not accept.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>

constexpr int LCD_GLASS_WIDTH = 128;
constexpr int LCD_GLASS_HEIGHT = 128;
// Where the glass sits in the controller's address space while rows and columns are not exchanged.
constexpr int LCD_GLASS_FIRST_COLUMN = 2;
constexpr int LCD_GLASS_FIRST_ROW = 1;
// Commands closer than this to a sleep out arrive before the controller's clocks are stable.
constexpr double LCD_SLEEP_OUT_SETTLE_S = 0.005;

// The lines beside the serial data, as the controller sees them when a message arrives.
struct LcdLines {
    bool selected;    // chip select active (low)
    bool data;        // data/command high: parameter or pixel bytes
    bool reset_held;  // reset active (low)
};

struct LcdControllerState {
    bool sleeping;
    bool display_on;
    bool inverted;
    bool tearing_on;
    uint8_t madctl;
    uint8_t pixel_format;  // interface format: 3 (12 bits), 5 (16 bits) or 6 (18 bits per pixel)
    bool columns_set;
    bool rows_set;
    uint16_t column_start, column_end, row_start, row_end;  // controller addresses, inclusive
};

// One accepted command with the first of the data bytes that followed it.
struct LcdCommandRecord {
    uint8_t command;
    uint32_t data_bytes;  // parameter or pixel bytes received after the command
    uint8_t first[8];     // the first min(data_bytes, 8) of them
};

// Power comes on: held in reset, memory black, no history, no refusals, no frames.
void lcd_controller_power_on();
// One SPI message with the line levels sampled as it starts.
void lcd_controller_receive(const uint8_t* bytes, size_t length, const LcdLines& lines);

LcdControllerState lcd_controller_state();
// The controller's memory behind the glass, row-major from the top-left, one RGB565 value per pixel.
const uint16_t* lcd_controller_memory();
// What the glass shows (LCD_GLASS_WIDTH x LCD_GLASS_HEIGHT): blank (black) while asleep or switched off,
// colours inverted while inversion is on.
void lcd_controller_glass(uint16_t* out);

// The most recent commands (up to LCD_HISTORY_RECORDS), oldest first, and the count of each command code.
constexpr size_t LCD_HISTORY_RECORDS = 256;
const std::deque<LcdCommandRecord>& lcd_controller_history();
uint64_t lcd_controller_command_count(uint8_t command);
// Messages or commands refused since power-on; each refusal is also logged as a WARN.
uint64_t lcd_controller_refusals();
// Pixel windows written completely since power-on.
uint64_t lcd_controller_frames();

// Called with the glass and the frame's number (0 for the first) whenever a window has been written
// completely. Up to LCD_FRAME_SINKS sinks (the PNG frames, the screen-text log) are called in turn.
using LcdFrameSink = void (*)(const uint16_t* glass, uint64_t frame);
constexpr int LCD_FRAME_SINKS = 4;
// The one sink from now on; nullptr stops every call.
void lcd_controller_set_frame_sink(LcdFrameSink sink);
// One more sink (false when all places are taken), and its removal.
bool lcd_controller_add_frame_sink(LcdFrameSink sink);
void lcd_controller_remove_frame_sink(LcdFrameSink sink);
