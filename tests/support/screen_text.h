// What a test reads on a row of the panel: the screen-text reader's row whose glyphs start at y, with its
// leading blank cells kept as spaces, so a test can compare a row as the player sees it.
#pragma once

#include <stdint.h>

#include <string>

// The 128 x 128 RGB565 image's text row at the cell row starting at y; "" when none starts there.
std::string screen_text_row_at(const uint16_t* pixels, int y);
// The same for an 8-bit RGB picture of the panel (a saved frame).
std::string screen_text_row_at_rgb(const uint8_t* rgb, int y);
