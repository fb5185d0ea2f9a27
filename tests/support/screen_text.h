// Reads text back from a picture of the panel: each 8 x 8 cell of a row is matched against the font's
// glyphs (set pixels lit, the rest dark), so a test can say what the player reads.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>

// lit(x, y): whether the pixel is drawn in a text colour. Returns the 16 cells of the text row starting at
// y, each as its glyph's character ('?' for a cell that is no glyph), with trailing blanks removed.
std::string screen_text_row(const uint8_t* font, const std::function<bool(int x, int y)>& lit, int y);
