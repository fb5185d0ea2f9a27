// The panel's command layer and the display's start-up and flush. Command bytes go out with the
// data/command line at command level, parameters and pixels at data level.
#include "display/lcd_panel.h"

#include <time.h>

#include <algorithm>

#include "display/framebuffer.h"
#include "display/gpio.h"
#include "display/spi.h"
#include "log/log.h"

namespace {

constexpr unsigned SELECT_PIN = 8;  // the panel stays selected from start-up to exit
constexpr uint8_t EXCHANGE_BIT = 0x20;
// flush_bytes holds one 128 x 128 frame at two bytes per pixel; display_flush never copies more
// than that.
constexpr int FRAME_BYTES = 128 * 128 * 2;

PanelConfig panel;
// Null until panel_create succeeds, and again after display_close; every command checks it before
// driving any line.
PanelConfig* current = nullptr;
uint8_t flush_bytes[FRAME_BYTES];  // the frame in wire order

// If the command byte cannot be sent, the parameters are not sent either.
int command_with(uint8_t command, const uint8_t* parameters, size_t length) {
    if (panel_write_command(command) != 0) return -1;
    return panel_write_data(parameters, length);
}

// When a signal interrupts nanosleep, it writes the time left into t, so the loop waits out the
// remainder. Example: 120 ms becomes {0, 120000000}.
void wait_ms(long ms) {
    timespec t{ms / 1000, ms % 1000 * 1000000};
    while (nanosleep(&t, &t) != 0) {
    }
}

void must(int result, const char* failure) {
    if (result != 0) debug_log(LOG_FATAL, "%s", failure);
}

}  // namespace

PanelConfig* panel_create(const PanelConfig& config) {
    current = nullptr;
    // A reset_pin with the flag bit set means there is no reset line, so it skips the pin range
    // check; otherwise it must be below 54.
    const bool reset_ok = (config.reset_pin & PANEL_NO_RESET_LINE) || config.reset_pin < 54;
    if (config.width == 0 || config.height == 0 || config.dc_pin >= 54 || !reset_ok ||
        config.dc_data_level > 1 || config.reset_active_level > 1)
        return nullptr;
    panel = config;
    current = &panel;
    return current;
}

PanelConfig* panel_current() {
    return current;
}

int panel_write_command(uint8_t command) {
    if (current == nullptr) return -1;
    // The command level is the opposite of dc_data_level: with LCD_PANEL's level of 1, pin 16 goes
    // low before the byte.
    gpio_write(current->dc_pin, !current->dc_data_level);
    spi_write_byte(command);
    return 0;
}

int panel_write_data(const uint8_t* bytes, size_t length) {
    if (current == nullptr || bytes == nullptr || length == 0) return -1;
    gpio_write(current->dc_pin, current->dc_data_level);
    spi_transfer(bytes, length);
    return 0;
}

int panel_release_reset() {
    if (current == nullptr) return -1;
    // With no reset line, nothing is driven and the call still returns 0.
    if (!(current->reset_pin & PANEL_NO_RESET_LINE))
        gpio_write(current->reset_pin, !current->reset_active_level);
    return 0;
}

int panel_sleep(bool on) {
    if (panel_write_command(on ? 0x10 : 0x11) != 0) return -1;
    wait_ms(120);
    return 0;
}

int panel_set_memory_access(uint8_t madctl) {
    if (command_with(0x36, &madctl, 1) != 0) return -1;
    // When the exchange bit changes, the driver swaps its own width, height and offsets, so later
    // windows and flushes use the new orientation; LCD_PANEL's offsets of 2 and 1 would become 1
    // and 2.
    const uint8_t swapped = (madctl & EXCHANGE_BIT) ? 1 : 0;
    if (swapped != current->rows_columns_swapped) {
        std::swap(current->width, current->height);
        std::swap(current->x_offset, current->y_offset);
        current->rows_columns_swapped = swapped;
    }
    return 0;
}

int panel_set_pixel_format(uint8_t format) {
    if (current == nullptr || (format != 3 && format != 5 && format != 6)) return -1;
    if (command_with(0x3A, &format, 1) != 0) return -1;
    current->pixel_format = format;
    return 0;
}

int panel_set_inversion(bool on) {
    return panel_write_command(on ? 0x21 : 0x20);
}

int panel_set_tearing(uint8_t mode) {
    // Any mode above 1 turns the tearing output off; display_init passes 255 for that.
    if (mode > 1) return panel_write_command(0x34);
    return command_with(0x35, &mode, 1);
}

int panel_set_window(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    if (current == nullptr || x1 < x0 || y1 < y0) return -1;
    // Each address is the coordinate plus the offset, sent start then end and high byte first.
    // With an x offset of 2, columns 0 to 127 go out as 0, 2, 0, 129.
    const auto range = [](uint16_t first, uint16_t last, uint16_t offset, uint8_t* out) {
        const uint16_t a = static_cast<uint16_t>(first + offset);
        const uint16_t b = static_cast<uint16_t>(last + offset);
        out[0] = static_cast<uint8_t>(a >> 8);
        out[1] = static_cast<uint8_t>(a & 0xFF);
        out[2] = static_cast<uint8_t>(b >> 8);
        out[3] = static_cast<uint8_t>(b & 0xFF);
    };
    uint8_t columns[4], rows[4];
    range(x0, x1, current->x_offset, columns);
    range(y0, y1, current->y_offset, rows);
    if (command_with(0x2A, columns, 4) != 0) return -1;
    return command_with(0x2B, rows, 4);
}

int panel_memory_write() {
    return panel_write_command(0x2C);
}

int panel_display_on(bool on) {
    return panel_write_command(on ? 0x29 : 0x28);
}

void display_init() {
    // The designed start-up goes on without checking this; writing through no mapping would crash.
    if (gpio_init() != 0) debug_log(LOG_FATAL, "LCD gpio init failed");
    // Every control line is made an output before SPI opens and before the first command.
    gpio_set_mode(LCD_PANEL.reset_pin, GPIO_MODE_OUTPUT);
    gpio_set_mode(LCD_PANEL.dc_pin, GPIO_MODE_OUTPUT);
    gpio_set_mode(SELECT_PIN, GPIO_MODE_OUTPUT);
    spi_open();
    // Low selects the panel, and nothing raises the line again before exit.
    gpio_write(SELECT_PIN, 0);
    if (panel_create(LCD_PANEL) == nullptr) debug_log(LOG_FATAL, "LCD settings failed");
    must(panel_release_reset(), "LCD init failed");
    must(panel_sleep(false), "LCD wake up sleep mode failed");
    must(panel_set_memory_access(0x00), "LCD memory access control failed");
    must(panel_set_pixel_format(5), "LCD set pixel format failed");
    must(panel_set_inversion(false), "LCD set display inversion failed");
    must(panel_set_tearing(255), "LCD set tearing failed");
    must(panel_set_window(0, 0, 127, 127), "LCD set window position failed");
    must(panel_memory_write(), "LCD activate memory write failed");
    must(panel_display_on(true), "LCD turn display on failed");
    // The frame is allocated after the panel is configured, at the same 128 x 128 as the window
    // set above.
    const int made = framebuffer_create(128, 128);
    if (made == -1) debug_log(LOG_FATAL, "GFX: Failed to alloc logical buffer.");
    if (made == -2) debug_log(LOG_FATAL, "GFX: Failed to allocate backup.");
}

void display_flush() {
    if (framebuffer.pixels == nullptr) debug_log(LOG_FATAL, "LCD flush before display_init");
    const PanelConfig* p = current;
    // With no current panel, nothing is copied, and the window call below fails, which must turns
    // into FATAL.
    const size_t panel_pixels = p ? size_t{p->width} * p->height : 0;
    // The count is the smallest of the panel's pixels, the frame's pixels and the buffer's room;
    // 128 x 128 gives 16384 for each, so 32768 bytes are sent.
    const size_t n =
        std::min({panel_pixels, static_cast<size_t>(framebuffer.length / 2), sizeof flush_bytes / 2});
    // The frame is stored in native byte order, so each pixel is split by shifting, which yields
    // high byte first on any host.
    for (size_t i = 0; i < n; ++i) {
        flush_bytes[2 * i] = static_cast<uint8_t>(framebuffer.pixels[i] >> 8);
        flush_bytes[2 * i + 1] = static_cast<uint8_t>(framebuffer.pixels[i] & 0xFF);
    }
    // The window and memory-write command are sent again on every flush, so the data always starts
    // at the top-left.
    must(p ? panel_set_window(0, 0, p->width - 1, p->height - 1) : -1, "LCD set window position failed");
    must(panel_memory_write(), "LCD activate memory write failed");
    must(panel_write_data(flush_bytes, 2 * n), "LCD spi write failed");
}

void display_close() {
    spi_close();
    framebuffer_destroy();
    current = nullptr;
}
