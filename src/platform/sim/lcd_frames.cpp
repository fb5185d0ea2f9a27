// Writes the emulated panel's completed frames as PNG files through libpng.
#include "platform/sim/lcd_frames.h"

#include <png.h>
#include <stdio.h>

#include <filesystem>
#include <vector>

#include "log/log.h"
#include "platform/sim/lcd_controller.h"

namespace {

// Registers a frame sink with the emulated controller that writes every Nth completed frame as an
// RGB PNG named by its frame number. lcd_frames_start sets the directory and interval below, which
// on_frame reads on each frame.
std::string frames_dir;
unsigned frames_every = 1;
uint64_t frames_written = 0;
bool write_failed = false;  // one WARN, not one per frame

// Widens each channel by repeating its top bits, so full scale stays full scale (31 -> 255).
void to_rgb888(uint16_t c, uint8_t* out) {
    const unsigned r = c >> 11, g = (c >> 5) & 63, b = c & 31;
    out[0] = static_cast<uint8_t>(r << 3 | r >> 2);
    // Green has six bits, so it is shifted by 2 and refilled from its top two bits: 63 becomes
    // 255.
    out[1] = static_cast<uint8_t>(g << 2 | g >> 4);
    out[2] = static_cast<uint8_t>(b << 3 | b >> 2);
}

void on_frame(const uint16_t* glass, uint64_t frame) {
    if (frame % frames_every != 0) return;
    char name[40];
    // Frame numbers are zero-padded to six digits; larger numbers make longer names.
    snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(frame));
    const std::string path = frames_dir + "/" + name;
    if (lcd_frames_write_png(path, glass, LCD_GLASS_WIDTH, LCD_GLASS_HEIGHT) == 0) {
        ++frames_written;
    } else if (!write_failed) {
        write_failed = true;
        debug_log(LOG_WARN, "sim LCD: cannot write frame [%s]", path.c_str());
    }
}

}  // namespace

int lcd_frames_start(const std::string& dir, unsigned every) {
    if (every == 0) return -1;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!std::filesystem::is_directory(dir, error)) return -1;
    frames_dir = dir;
    frames_every = every;
    frames_written = 0;
    write_failed = false;
    // When every sink slot is taken this returns -1, but the directory and counters are already
    // set.
    return lcd_controller_add_frame_sink(on_frame) ? 0 : -1;
}

void lcd_frames_stop() {
    lcd_controller_remove_frame_sink(on_frame);
}

uint64_t lcd_frames_written() {
    return frames_written;
}

int lcd_frames_write_png(const std::string& path, const uint16_t* rgb565, int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i)
        to_rgb888(rgb565[i], &rgb[i * 3]);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 lets libpng derive the stride from the width and format.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
    png_image_free(&image);
    return ok ? 0 : -1;
}
