// Reads back the text a frame shows: finds the built-in font's glyphs in an RGB565 image, plain or
// inverted, in any colour and at any position, and returns them as rows of text. Tests and the simulator's
// screen-text log use it to see what the screen says.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The folder mark (code 0x80) is the only glyph outside ASCII that a screen shows.
constexpr unsigned char SCREEN_TEXT_FOLDER = 0x80;

struct ScreenGlyph {
    int x = 0, y = 0;  // top-left of the 8 x 8 cell
    unsigned char code = ' ';
    uint16_t fg = 0;  // the glyph's set pixels (black for inverted text)
    uint16_t bg = 0;  // the rest of its cell
};

// One line of text: the glyphs that share a top row, left to right. Gaps of a glyph width or more become
// spaces (one per 8 pixels, at least one for any gap); the text has no leading or trailing spaces.
struct ScreenTextRow {
    int x = 0, y = 0;  // the first glyph's cell
    std::string text;
    std::vector<ScreenGlyph> glyphs;
};

// Every glyph found in a width x height image (row-major from the top-left), top to bottom, then left to
// right. A cell counts as a glyph when its right column is one colour, all of its set pixels are one
// colour and the rest another, and its pattern is one that the screens draw: upper case, digits,
// punctuation, the folder mark; the solid block and spaces are not text. Found cells do not overlap.
std::vector<ScreenGlyph> screen_text_glyphs(const uint16_t* pixels, int width, int height);
// The glyphs as rows of text, top to bottom.
std::vector<ScreenTextRow> screen_text_rows(const uint16_t* pixels, int width, int height);
// Only the rows' texts.
std::vector<std::string> screen_text_lines(const uint16_t* pixels, int width, int height);
// The rows' texts joined with " | ", the folder mark written as "▸": one line for a log.
std::string screen_text_join(const std::vector<ScreenTextRow>& rows);
