// The emulated panel's frames as PNG files: colour widening, every Nth frame, and the folder's failures.
#include "platform/sim/lcd_frames.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sim/lcd_controller.h"
#include "support/child_process.h"

namespace {

// Decodes a PNG into packed 8-bit RGB through libpng's simplified API. If the file cannot be
// opened it returns empty before *width and *height are written, and a failed decode also returns
// empty, which is how callers tell a skipped frame.
std::vector<uint8_t> read_png(const std::string& path, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The format is set after begin_read, so libpng converts the file to three bytes per pixel and
    // PNG_IMAGE_SIZE follows it: 128 x 128 gives 49152.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    png_image_free(&image);
    return rgb;
}

// A window over the whole glass filled with one colour, as the driver's flush sends it.
void fill_glass(uint16_t colour) {
    // The two line states differ only in their second value: command bytes go under the first,
    // parameter and pixel bytes under the second.
    const LcdLines command = {true, false, false};
    const LcdLines data = {true, true, false};
    // Start and end as high and low bytes give columns 2..129 and rows 1..128, each 128 wide, the
    // frame size checked below.
    const uint8_t columns[] = {0, 2, 0, 129}, rows[] = {0, 1, 0, 128};
    const uint8_t caset = 0x2A, raset = 0x2B, ramwr = 0x2C;
    lcd_controller_receive(&caset, 1, command);
    lcd_controller_receive(columns, 4, data);
    lcd_controller_receive(&raset, 1, command);
    lcd_controller_receive(rows, 4, data);
    lcd_controller_receive(&ramwr, 1, command);
    // Two bytes per pixel, high byte first, all sent in one call, so each fill_glass makes one
    // whole frame.
    std::vector<uint8_t> pixels(LCD_GLASS_WIDTH * LCD_GLASS_HEIGHT * 2);
    for (size_t i = 0; i < pixels.size(); i += 2) {
        pixels[i] = static_cast<uint8_t>(colour >> 8);
        pixels[i + 1] = static_cast<uint8_t>(colour);
    }
    lcd_controller_receive(pixels.data(), pixels.size(), data);
}

// Each test gets its own temporary folder, and frame writing is stopped before that folder is
// removed.
class LcdFrames : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        lcd_frames_stop();
        remove_tree(dir);
    }
    std::string dir;
};

TEST_F(LcdFrames, PngHoldsTheImageWithChannelsWidenedToFullScale) {
    // Each field is widened by repeating its top bits. For 0x8410, red 16 gives 16<<3 | 16>>2 =
    // 132 and green 32 gives 32<<2 | 32>>4 = 130. For 0x0821, green 1 gives 4.
    const struct {
        uint16_t rgb565;
        uint8_t r, g, b;
    } cases[] = {{0x0000, 0, 0, 0},   {0xFFFF, 255, 255, 255}, {0xF800, 255, 0, 0}, {0x07E0, 0, 255, 0},
                 {0x001F, 0, 0, 255}, {0x8410, 132, 130, 132}, {0x0821, 8, 4, 8}};
    const int n = sizeof cases / sizeof cases[0];
    std::vector<uint16_t> image;
    for (const auto& c : cases)
        image.push_back(c.rgb565);
    const std::string path = dir + "/strip.png";
    ASSERT_EQ(lcd_frames_write_png(path, image.data(), n, 1), 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = read_png(path, &w, &h);
    // Asserted before the loop indexes rgb, so a failed read stops the test rather than reading
    // past the end.
    ASSERT_EQ(rgb.size(), static_cast<size_t>(n * 3));
    EXPECT_EQ(w, n);
    EXPECT_EQ(h, 1);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(rgb[i * 3], cases[i].r) << i;
        EXPECT_EQ(rgb[i * 3 + 1], cases[i].g) << i;
        EXPECT_EQ(rgb[i * 3 + 2], cases[i].b) << i;
    }
    // A missing parent folder is not created: -1.
    EXPECT_EQ(lcd_frames_write_png(dir + "/missing/strip.png", image.data(), n, 1), -1);
}

TEST_F(LcdFrames, EveryNthCompletedFrameIsWrittenByNumber) {
    lcd_controller_power_on();
    const LcdLines command = {true, false, false};
    const uint8_t wake[] = {0x11};
    lcd_controller_receive(wake, 1, command);
    // usleep counts microseconds, so seconds x 1.2e6 waits 20% past the settle time.
    usleep(static_cast<useconds_t>(LCD_SLEEP_OUT_SETTLE_S * 1.2e6));
    const uint8_t on_and_format[] = {0x29, 0x3A};
    lcd_controller_receive(on_and_format, 2, command);
    const uint8_t sixteen_bits = 5;
    lcd_controller_receive(&sixteen_bits, 1, LcdLines{true, true, false});

    const std::string frames = dir + "/frames/run";
    // With spacing 2, of the five fills only completed frames 0, 2 and 4 are written, hence 3.
    // Start also creates the nested frames/run folder.
    ASSERT_EQ(lcd_frames_start(frames, 2), 0);
    const uint16_t colours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410};
    for (uint16_t c : colours)
        fill_glass(c);
    EXPECT_EQ(lcd_frames_written(), 3u);
    for (int frame = 0; frame < 5; ++frame) {
        char name[32];
        // Files are named by completed frame number, not by write count: the third file written is
        // frame_000004.png.
        snprintf(name, sizeof name, "/frame_%06d.png", frame);
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = read_png(frames + name, &w, &h);
        if (frame % 2 != 0) {
            EXPECT_TRUE(rgb.empty()) << name;
            continue;
        }
        ASSERT_EQ(rgb.size(), static_cast<size_t>(128 * 128 * 3)) << name;
        EXPECT_EQ(w, 128);
        const uint16_t c = colours[frame];
        // Red is widened as the writer does it: 0xF800 gives 31<<3 | 31>>2 = 255. It is checked at
        // the first and last pixel.
        const uint8_t r = static_cast<uint8_t>((c >> 11) << 3 | (c >> 11) >> 2);
        EXPECT_EQ(rgb[0], r) << name;
        EXPECT_EQ(rgb[rgb.size() - 3], r) << name;
    }
    lcd_frames_stop();
    // After stop, a further completed frame writes nothing.
    fill_glass(0);
    EXPECT_EQ(lcd_frames_written(), 3u);
}

TEST_F(LcdFrames, RefusesNoSpacingAndAFolderThatCannotExist) {
    // Spacing 0 is refused, as is a path naming a plain file or a folder below one.
    EXPECT_EQ(lcd_frames_start(dir, 0), -1);
    const std::string file = dir + "/plain";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(lcd_frames_start(file, 1), -1);
    EXPECT_EQ(lcd_frames_start(file + "/below", 1), -1);
}

}  // namespace
