// The built-in bitmap font: 8 x 8 glyphs for codes 0x20-0x80 in an upper-case style.
#pragma once

#include <stdint.h>

constexpr int FONT_HEADER_BYTES = 4;  // glyph width, glyph height, first code, number of glyphs
constexpr int FONT_GLYPH_COUNT = 97;
constexpr int FONT_GLYPH_BYTES = 8;  // one byte per row, top first, bit 7 leftmost

// Glyphs stay inside a 7 x 7 cell (the rightmost column and the top or bottom row blank) so that text
// set edge to edge keeps a gap; only the solid block 0x7F fills the whole cell.
extern const uint8_t FONT_8X8[FONT_HEADER_BYTES + FONT_GLYPH_COUNT * FONT_GLYPH_BYTES];
