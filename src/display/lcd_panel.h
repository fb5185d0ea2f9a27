// The LCD panel: its controller's command layer over SPI and GPIO, and the display start-up, flush and
// close used by the rest of the system. Main thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t PANEL_NO_RESET_LINE = 0x8000;  // reset_pin with this bit set: the panel has none

struct PanelConfig {
    uint16_t width;
    uint16_t height;
    uint16_t x_offset;  // added to every column address sent
    uint16_t y_offset;  // added to every row address sent
    uint16_t dc_pin;
    uint16_t reset_pin;
    uint8_t dc_data_level;         // data/command level for data; commands use the other level
    uint8_t reset_active_level;    // level that holds the controller in reset
    uint8_t rows_columns_swapped;  // the row/column exchange bit (0x20) of the last memory access byte
    uint8_t pixel_format;          // last interface pixel format written: 3, 5 or 6
};

// The unit's panel as start-up creates it.
constexpr PanelConfig LCD_PANEL = {128, 128, 2, 1, 16, 26, 1, 0, 0, 6};

// Copies config into the driver's one panel and makes it current; nullptr (and no current panel) when
// the config cannot describe a panel (no size, a pin beyond the GPIO block, a level other than 0 or 1).
PanelConfig* panel_create(const PanelConfig& config);
PanelConfig* panel_current();

// Each returns 0, or -1 (sending nothing) when there is no current panel or an argument is refused.
int panel_write_command(uint8_t command);
int panel_write_data(const uint8_t* bytes, size_t length);
int panel_release_reset();
int panel_sleep(bool on);  // then waits 120 ms
int panel_set_memory_access(uint8_t madctl);
int panel_set_pixel_format(uint8_t format);  // 3, 5 or 6
int panel_set_inversion(bool on);
int panel_set_tearing(uint8_t mode);  // 0 or 1 switch the tearing output on in that mode; others: off
int panel_set_window(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);  // inclusive, x1 >= x0, y1 >= y0
int panel_memory_write();
int panel_display_on(bool on);

// Brings up GPIO, SPI and the panel and allocates the frame; FATAL at the first step that fails.
void display_init();
// Sends the whole frame to the panel, each pixel high byte first.
void display_flush();
// Closes the SPI device, frees the frame and leaves no current panel.
void display_close();
