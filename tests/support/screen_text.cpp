#include "support/screen_text.h"

#include <vector>

#include "display/screen_text.h"

std::string screen_text_row_at(const uint16_t* pixels, int y) {
    for (const ScreenTextRow& row : screen_text_rows(pixels, 128, 128))
        if (row.y == y) return std::string(static_cast<size_t>(row.x / 8), ' ') + row.text;
    return "";
}

std::string screen_text_row_at_rgb(const uint8_t* rgb, int y) {
    std::vector<uint16_t> pixels(128 * 128);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint16_t>(((rgb[3 * i] >> 3) << 11) | ((rgb[3 * i + 1] >> 2) << 5) |
                                          (rgb[3 * i + 2] >> 3));
    return screen_text_row_at(pixels.data(), y);
}
