// The current colour and the drawing primitives on the frame. Main thread only.
#pragma once

#include <stdint.h>

// RGB565: red in bits 15-11, green 10-5, blue 4-0.
constexpr uint16_t COLOUR_WHITE = 0xFFFF;
constexpr uint16_t COLOUR_GREY = 0x1082;
constexpr uint16_t COLOUR_SLOT_A = 0xF900;
constexpr uint16_t COLOUR_SLOT_B = 0x00DF;
constexpr uint16_t COLOUR_CLIP = 0x001F;
constexpr uint16_t COLOUR_LIMIT = 0x031F;

constexpr int KNOB_RADIUS = 8;

void gfx_set_colour(uint16_t colour);
uint16_t gfx_get_colour();
void gfx_palette_reset();  // current colour back to white

int gfx_width();
int gfx_height();
int gfx_frame_length();
uint16_t* gfx_pixels();

// Only gfx_line clips to the frame; the others write the pixels named, and drop any outside the frame.
void gfx_clear();
void gfx_pixel(int x, int y);                               // current colour
void gfx_hline(int x, int y, int length, uint16_t colour);  // (x .. x+length-1, y)
void gfx_vline(int x, int y, int length, uint16_t colour);  // (x, y .. y+length-1)
// Rows y0 .. y1-1, columns x0 .. x1-1: the right and bottom edges are exclusive.
void gfx_fill_rect(int x0, int y0, int x1, int y1, uint16_t colour);
// The outline of the same box drawn from its four edges; the corner (x1, y1) stays undrawn.
void gfx_rect(int x0, int y0, int x1, int y1, uint16_t colour);
void gfx_line(int x0, int y0, int x1, int y1, uint16_t colour);
void gfx_circle(int cx, int cy, int r);  // current colour
// A radius-8 circle and a pointer that sweeps 300 degrees from lower left (0) through up (0.5) to lower
// right (1), in the current colour.
void gfx_knob(int cx, int cy, float value);
// 8 x 8 icons in the current colour on a transparent background.
void gfx_icon_lock(int x, int y);
void gfx_icon_arrow(int x, int y, int up);
