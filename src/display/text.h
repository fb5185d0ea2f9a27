// Text on the frame with the current font: plain, inverted, and a marquee for text wider than its
// field. Main thread only.
#pragma once

#include <stdint.h>

// A marquee's frames shown still after each restart, and calls per pixel of scrolling.
constexpr int MARQUEE_HOLD_FRAMES = 100;
constexpr int MARQUEE_CALLS_PER_PIXEL = 3;

// One per scrolling field, owned by its screen; both start at 0.
struct ScrollText {
    uint16_t offset;  // scroll position in thirds of a pixel
    uint16_t hold;    // calls since the last restart
};

// Raised while any marquee scrolls: the main loop then redraws every frame.
extern bool text_animating;
// The preset browser's folder line and selected row.
extern ScrollText browser_folder_scroll;
extern ScrollText browser_row_scroll;

// Makes a font current: its first four bytes give glyph width (at most 8), glyph height, first code and
// number of glyphs; the glyph rows follow.
void gfx_set_font(const uint8_t* font);
// Mirrors the "auto_exit" system setting (on at start-up): a marquee that completes a cycle then lowers
// text_animating so that an idle screen can time out.
void gfx_set_scroll_auto_exit(bool on);

int gfx_glyph_width();
int gfx_glyph_height();
int gfx_chars_per_line();
int gfx_lines_per_screen();

// Codes are upper-cased; codes outside the font show as a space.
void gfx_glyph(unsigned char code, int x, int y);           // set bits in the current colour
void gfx_glyph_inverted(unsigned char code, int x, int y);  // set bits black, the rest current colour
// Cut into lines of gfx_chars_per_line characters, one glyph height apart; the cut does not look at x.
void gfx_text(const char* text, int x, int y);
void gfx_text_inverted(const char* text, int x, int y);
// Text in the field x .. x_end-1: drawn still when it fits, otherwise scrolled one pixel every third call
// after a hold, wrapping round with two spaces between the end and the start.
void gfx_text_scrolling(const char* text, int x, int y, int x_end, bool inverted, ScrollText* state);
// Restarts the browser's two marquees and lowers text_animating.
void gfx_scroll_reset();
