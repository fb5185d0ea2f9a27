// Text rows read back through the font's own glyph table.
#include "support/screen_text.h"

std::string screen_text_row(const uint8_t* font, const std::function<bool(int x, int y)>& lit, int y) {
    const int height = font[1];
    const int first = font[2];
    const int count = font[3];
    const uint8_t* glyphs = font + 4;
    std::string row;
    for (int cell = 0; cell < 16; ++cell) {
        char found = '?';
        for (int g = 0; g < count && found == '?'; ++g) {
            bool same = true;
            for (int r = 0; r < height && same; ++r)
                for (int c = 0; c < 8 && same; ++c)
                    same = lit(cell * 8 + c, y + r) == ((glyphs[g * height + r] >> (7 - c)) & 1);
            // Lower-case codes share the upper-case shapes: the first match is the upper-case one.
            if (same) found = static_cast<char>(first + g);
        }
        row += found;
    }
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}
