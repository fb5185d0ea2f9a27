#include "support/screen_text.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "display/screen_text.h"

// Only the band of the row is read: reading the whole frame for every row would make a test that reads
// hundreds of frames slow under the sanitizers.
std::string screen_text_row_at(const uint16_t* pixels, int y) {
    if (y < 0 || y + 8 > 128) return "";
    for (const ScreenTextRow& row : screen_text_rows(pixels + static_cast<size_t>(y) * 128, 128, 8))
        if (row.y == 0) return std::string(static_cast<size_t>(row.x / 8), ' ') + row.text;
    return "";
}

std::string screen_text_row_at_rgb(const uint8_t* rgb, int y) {
    if (y < 0 || y + 8 > 128) return "";
    std::vector<uint16_t> band(128 * 8);
    const uint8_t* p = rgb + static_cast<size_t>(y) * 128 * 3;
    for (size_t i = 0; i < band.size(); ++i)
        band[i] =
            static_cast<uint16_t>(((p[3 * i] >> 3) << 11) | ((p[3 * i + 1] >> 2) << 5) | (p[3 * i + 2] >> 3));
    std::vector<uint16_t> pixels(128 * 128);
    std::copy(band.begin(), band.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * 128);
    return screen_text_row_at(pixels.data(), y);
}
