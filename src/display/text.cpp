// Glyphs, text lines and the marquee. The marquee reads its glyph columns straight from the font instead
// of rendering an off-screen strip, so drawing never allocates.
#include "display/text.h"

#include <string.h>

#include <algorithm>

#include "display/framebuffer.h"
#include "display/gfx.h"

// Raised by any marquee whose text does not fit; lowered at the end of a scroll cycle only while
// auto exit is on, or by gfx_scroll_reset.
bool text_animating = false;
ScrollText browser_folder_scroll{};
ScrollText browser_row_scroll{};

namespace {

// Null until gfx_set_font: sizes read 0 and glyph lookups fail, so drawing before a font is set
// draws nothing.
const uint8_t* current_font = nullptr;
bool scroll_auto_exit = true;

// Capped at 8 because each glyph row is one byte, read from its top bit 0x80 rightwards.
int font_width() {
    return current_font ? std::min<int>(current_font[0], 8) : 0;
}

int font_height() {
    return current_font ? current_font[1] : 0;
}

const uint8_t* glyph_rows(unsigned char code) {
    if (current_font == nullptr) return nullptr;
    // Lower case folds onto upper case; a code still outside the font becomes a space, and if the
    // font has no space the glyph is skipped.
    if (code >= 'a' && code <= 'z') code = static_cast<unsigned char>(code - ('a' - 'A'));
    const unsigned first = current_font[2];
    const unsigned count = current_font[3];
    if (code < first || code >= first + count) code = ' ';
    if (code < first || code >= first + count) return nullptr;
    // Glyphs follow the four-byte header back to back, one byte per row: with height 8 and first
    // code 32, 'A' (65) starts at 4 + 33 × 8 = 268.
    return current_font + 4 + (code - first) * current_font[1];
}

// Clips each pixel, so a glyph may sit partly off screen.
void put(int x, int y, uint16_t colour) {
    if (x < 0 || y < 0 || x >= framebuffer.width || y >= framebuffer.height) return;
    framebuffer.pixels[y * framebuffer.width + x] = colour;
}

void glyph(unsigned char code, int x, int y, bool inverted) {
    const uint8_t* rows = glyph_rows(code);
    if (rows == nullptr) return;
    const uint16_t colour = gfx_get_colour();
    for (int r = 0; r < font_height(); ++r)
        for (int c = 0; c < font_width(); ++c) {
            const bool set = rows[r] & (0x80 >> c);
            // Inverted writes the whole cell, set bits black and the rest in the colour; plain
            // writes only set bits and leaves the background as it was.
            if (inverted)
                put(x + c, y + r, set ? 0 : colour);
            else if (set)
                put(x + c, y + r, colour);
        }
}

void text(const char* s, int x, int y, bool inverted) {
    const int per_line = gfx_chars_per_line();
    if (s == nullptr || per_line == 0) return;
    for (int i = 0; s[i] != '\0'; ++i)
        glyph(static_cast<unsigned char>(s[i]), x + i % per_line * font_width(),
              y + i / per_line * font_height(), inverted);
}

}  // namespace

void gfx_set_font(const uint8_t* font) {
    current_font = font;
}

void gfx_set_scroll_auto_exit(bool on) {
    scroll_auto_exit = on;
}

int gfx_glyph_width() {
    return font_width();
}

int gfx_glyph_height() {
    return font_height();
}

int gfx_chars_per_line() {
    return font_width() ? framebuffer.width / font_width() : 0;
}

int gfx_lines_per_screen() {
    return font_height() ? framebuffer.height / font_height() : 0;
}

void gfx_glyph(unsigned char code, int x, int y) {
    glyph(code, x, y, false);
}

void gfx_glyph_inverted(unsigned char code, int x, int y) {
    glyph(code, x, y, true);
}

void gfx_text(const char* s, int x, int y) {
    text(s, x, y, false);
}

void gfx_text_inverted(const char* s, int x, int y) {
    text(s, x, y, true);
}

void gfx_text_scrolling(const char* s, int x, int y, int x_end, bool inverted, ScrollText* state) {
    const int cw = font_width();
    if (s == nullptr || cw == 0) return;
    const int n = static_cast<int>(strlen(s));
    // Still when n < x_end / cw: with x 0, x_end 128 and 8-pixel glyphs, up to 15 characters stay
    // still.
    if (n < x_end / cw) return text(s, x, y, inverted);

    // A 20-character text at width 8 gives a 176-pixel strip; columns wrap modulo it, so two blank
    // glyphs pass before the start returns.
    const int strip = (n + 2) * cw;  // the text and two spaces, as one row of glyph columns
    text_animating = true;
    // offset counts calls, so dividing by 3 moves the strip one pixel every third call.
    const int start = state->offset / MARQUEE_CALLS_PER_PIXEL;
    const uint16_t colour = gfx_get_colour();
    for (int r = 0; r < font_height(); ++r)
        for (int i = 0; i < x_end - x; ++i) {
            const int column = (i + start) % strip;
            const int k = column / cw;
            const uint8_t* rows = glyph_rows(k < n ? static_cast<unsigned char>(s[k]) : ' ');
            const bool set = rows && (rows[r] & (0x80 >> (column % cw)));
            // Every pixel of the field is rewritten, set != inverted choosing colour or black, so
            // the field needs no clearing first.
            put(x + i, y + r, set != inverted ? colour : 0);
        }

    // Calls with hold 0 through 100 stay still; then offset climbs to 3 × strip, one full cycle,
    // after which both counters restart and the hold repeats.
    const int held = state->hold++;
    if (held <= MARQUEE_HOLD_FRAMES) return;
    if (state->offset < MARQUEE_CALLS_PER_PIXEL * strip) {
        ++state->offset;
        return;
    }
    state->offset = 0;
    state->hold = 0;
    if (scroll_auto_exit) text_animating = false;
}

void gfx_scroll_reset() {
    // Both browser marquees go back to a still start with a fresh hold.
    browser_folder_scroll = ScrollText{};
    browser_row_scroll = ScrollText{};
    text_animating = false;
}
