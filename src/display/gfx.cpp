// Drawing primitives: spans, boxes, the clipped line, the midpoint circle, the knob and the icons.
#include "display/gfx.h"

#include <math.h>

#include <algorithm>

#include "display/framebuffer.h"

namespace {

constexpr uint8_t ICON_LOCK[8] = {0x3C, 0x24, 0x7E, 0x42, 0x5A, 0x5A, 0x42, 0x7E};
constexpr uint8_t ICON_ARROW_UP[8] = {0x08, 0x1C, 0x2A, 0x08, 0x08, 0x08, 0x08, 0x00};
constexpr float COORDINATE_LIMIT = 1e9f;  // keeps a clipped coordinate inside int before truncation

// Used by every primitive that takes no colour argument; gfx_set_colour changes it and
// gfx_palette_reset returns it to white.
uint16_t current_colour = COLOUR_WHITE;

// The one bounds check for per-pixel drawing: any point outside the frame is dropped, and so is
// every point when no frame exists (width and height 0).
void put(int x, int y, uint16_t colour) {
    if (x < 0 || y < 0 || x >= framebuffer.width || y >= framebuffer.height) return;
    framebuffer.pixels[y * framebuffer.width + x] = colour;
}

// Row r of the bitmap, or row 7 - r when reversed, goes to screen row y + r, with bit 7 at column
// x. Only set bits are drawn, so clear bits leave the frame as it was.
void icon(const uint8_t* rows, bool reversed, int x, int y) {
    for (int r = 0; r < 8; ++r) {
        const uint8_t bits = rows[reversed ? 7 - r : r];
        for (int c = 0; c < 8; ++c)
            if (bits & (0x80 >> c)) put(x + c, y + r, current_colour);
    }
}

// Clamping before the cast keeps a huge slope product within the range an int can hold.
int truncated(float v) {
    return static_cast<int>(std::clamp(v, -COORDINATE_LIMIT, COORDINATE_LIMIT));
}

// Moves (x, y) of a line towards (ox, oy) onto the frame's edges, x first then y. False when the line
// runs along an edge outside the frame, which leaves nothing to draw.
bool clip_start(int* x, int* y, int ox, int oy, int w, int h) {
    // Example on a 128-wide frame, starting at (200, 100) towards (0, 0): s = -100 / -200 = 0.5,
    // so y becomes 100 - 0.5 * 73 = 63.5, truncated to 63, and x becomes 127.
    if (*x >= w || *x < 0) {
        if (ox == *x) return false;
        const float s = static_cast<float>(oy - *y) / static_cast<float>(ox - *x);
        if (*x >= w) {
            *y = truncated(static_cast<float>(*y) - s * static_cast<float>(*x - (w - 1)));
            *x = w - 1;
        } else {
            *y = truncated(static_cast<float>(*y) + s * static_cast<float>(-*x));
            *x = 0;
        }
    }
    // The y clip takes its slope from the point the x clip has already moved, so both moves stay
    // on the same line.
    if (*y >= h || *y < 0) {
        if (oy == *y) return false;
        const float t = static_cast<float>(ox - *x) / static_cast<float>(oy - *y);
        if (*y >= h) {
            *x = truncated(static_cast<float>(*x) - t * static_cast<float>(*y - (h - 1)));
            *y = h - 1;
        } else {
            *x = truncated(static_cast<float>(*x) + t * static_cast<float>(-*y));
            *y = 0;
        }
    }
    return true;
}

}  // namespace

void gfx_set_colour(uint16_t colour) {
    current_colour = colour;
}

uint16_t gfx_get_colour() {
    return current_colour;
}

void gfx_palette_reset() {
    current_colour = COLOUR_WHITE;
}

int gfx_width() {
    return framebuffer.width;
}

int gfx_height() {
    return framebuffer.height;
}

int gfx_frame_length() {
    return framebuffer.length;
}

uint16_t* gfx_pixels() {
    return framebuffer.pixels;
}

void gfx_clear() {
    // Zero is black in RGB565; the call does nothing when no frame exists.
    if (framebuffer.pixels) std::fill_n(framebuffer.pixels, framebuffer.width * framebuffer.height, 0);
}

void gfx_pixel(int x, int y) {
    put(x, y, current_colour);
}

// Both ends are clamped to the row, and a negative length draws nothing. Example: x = -3 and
// length 10 on a 128-wide frame fill columns 0 to 6.
void gfx_hline(int x, int y, int length, uint16_t colour) {
    if (y < 0 || y >= framebuffer.height) return;
    const int first = std::max(x, 0);
    const int end = std::min(x + std::max(length, 0), framebuffer.width);
    if (first < end)
        std::fill(framebuffer.pixels + y * framebuffer.width + first,
                  framebuffer.pixels + y * framebuffer.width + end, colour);
}

void gfx_vline(int x, int y, int length, uint16_t colour) {
    for (int i = 0; i < length; ++i)
        put(x, y + i, colour);
}

// Nothing is drawn when x1 <= x0 or y1 <= y0.
void gfx_fill_rect(int x0, int y0, int x1, int y1, uint16_t colour) {
    for (int y = y0; y < y1; ++y)
        gfx_hline(x0, y, x1 - x0, colour);
}

void gfx_rect(int x0, int y0, int x1, int y1, uint16_t colour) {
    gfx_hline(x0, y0, x1 - x0, colour);
    gfx_hline(x0, y1, x1 - x0, colour);
    gfx_vline(x0, y0, y1 - y0, colour);
    gfx_vline(x1, y0, y1 - y0, colour);
}

void gfx_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    const int w = framebuffer.width;
    const int h = framebuffer.height;
    // When both ends lie beyond the same edge, no part of the line can reach the frame.
    if ((x0 >= w && x1 >= w) || (x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) || (y0 >= h && y1 >= h)) return;
    if (!clip_start(&x0, &y0, x1, y1, w, h)) return;
    // The end point's slopes are taken from the clipped start, as the start's were from the end.
    if (!clip_start(&x1, &y1, x0, y0, w, h)) return;

    // After clipping, horizontal and vertical lines go to the span routines, and both end points
    // are counted.
    if (y0 == y1) return gfx_hline(std::min(x0, x1), y0, std::abs(x1 - x0) + 1, colour);
    if (x0 == x1) return gfx_vline(x0, std::min(y0, y1), std::abs(y1 - y0) + 1, colour);
    const int dx = std::abs(x1 - x0);
    const int dy = std::abs(y1 - y0);
    const int sx = x1 > x0 ? 1 : -1;
    const int sy = y1 > y0 ? 1 : -1;
    int x = x0, y = y0;
    put(x, y, colour);
    // A steep line steps y every time and x only when the error turns non-negative. Starting err
    // at -(dy / 2) centres the x steps. Example: (0,0) to (1,3) gives dx 1, dy 3 and err -1, and
    // plots (0,0), (1,1), (1,2), (1,3).
    if (dx < dy) {
        int err = -(dy / 2);
        do {
            y += sy;
            err += dx;
            if (err >= 0) {
                x += sx;
                err -= dy;
            }
            put(x, y, colour);
        } while (y != y1);
    } else {
        // The mirror case for shallow lines. Here dx is at least 1, because x0 == x1 was handled
        // above, so the loop reaches x1.
        int err = -(dx / 2);
        do {
            x += sx;
            err += dy;
            if (err >= 0) {
                y += sy;
                err -= dx;
            }
            put(x, y, colour);
        } while (x != x1);
    }
}

// The midpoint circle plots eight symmetric points per step: (i, r) and (r, i) with every sign.
// The decision value d chooses whether r shrinks. For r = 8, d starts at -13 and becomes -7 after
// i = 0, because d <= 0 adds 4 * 0 + 6.
void gfx_circle(int cx, int cy, int r) {
    int d = 3 - 2 * r;
    for (int i = 0;; ++i) {
        const int points[2][2] = {{i, r}, {r, i}};
        for (const auto& [a, b] : points) {
            put(cx + a, cy + b, current_colour);
            put(cx - a, cy + b, current_colour);
            put(cx + a, cy - b, current_colour);
            put(cx - a, cy - b, current_colour);
        }
        // The test comes after the plotting, so the points of the step where i first passes r are
        // still drawn.
        if (r < i) return;
        if (d > 0) {
            d += 4 * i + 10 - 4 * r;
            --r;
        } else {
            d += 4 * i + 6;
        }
    }
}

void gfx_knob(int cx, int cy, float value) {
    gfx_circle(cx, cy, KNOB_RADIUS);
    // 2 pi / 3 + value * 5 pi / 3 in double, then single precision as the pointer's angle.
    const float a = static_cast<float>(2.094395160675049 + value * 5.235987755982989);
    const float r = static_cast<float>(KNOB_RADIUS);
    // Adding 0.5 before truncation rounds positive coordinates to nearest. Value 0.5 gives an
    // angle of 3 pi / 2: cos is 0 and sin is -1, so the tip is at (cx, cy - 8), straight up, since
    // y grows downward. Value 0 gives (cx - 4, cy + 7).
    const int x = static_cast<int>(static_cast<float>(cx) + r * cosf(a) + 0.5f);
    const int y = static_cast<int>(static_cast<float>(cy) + r * sinf(a) + 0.5f);
    gfx_line(cx, cy, x, y, current_colour);
}

void gfx_icon_lock(int x, int y) {
    icon(ICON_LOCK, false, x, y);
}

void gfx_icon_arrow(int x, int y, int up) {
    // The down arrow is the up arrow's rows in reverse order.
    icon(ICON_ARROW_UP, up == 0, x, y);
}
