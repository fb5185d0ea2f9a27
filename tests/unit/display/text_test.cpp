// The font's fixed rows and cell, text placement and wrap, upper-casing, inverted cells, codes outside
// the font, and the marquee's hold, scroll, wrap and restart.
#include "display/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "display/font.h"
#include "display/framebuffer.h"
#include "display/gfx.h"

namespace {

// Glyph rows follow a header of FONT_HEADER_BYTES, one glyph of FONT_GLYPH_BYTES per code from
// 0x20 on; 'A' (0x41) starts 33 glyphs past the header, and a code below 0x20 would point into the
// header.
const uint8_t* glyph_of(int code) {
    return FONT_8X8 + FONT_HEADER_BYTES + (code - 0x20) * FONT_GLYPH_BYTES;
}

class Text : public ::testing::Test {
  protected:
    // Every test gets a fresh 128x128 frame, the 8x8 font, the default palette and auto exit on,
    // and lowers text_animating, which is global and which the marquee tests leave raised.
    void SetUp() override {
        ASSERT_EQ(framebuffer_create(128, 128), 0);
        gfx_set_font(FONT_8X8);
        gfx_palette_reset();
        gfx_set_scroll_auto_exit(true);
        text_animating = false;
    }
    void TearDown() override { framebuffer_destroy(); }
    // A copy of the whole frame, so a result stays comparable after later drawing overwrites the
    // pixels.
    static std::vector<uint16_t> frame() {
        return std::vector<uint16_t>(framebuffer.pixels, framebuffer.pixels + 128 * 128);
    }
    // Row-major with a stride of 128 and no bounds check, so x and y must lie in 0..127.
    static uint16_t at(int x, int y) { return framebuffer.pixels[y * 128 + x]; }
    // The frame that `draw` leaves on a cleared frame.
    template <typename F>
    static std::vector<uint16_t> drawn(F draw) {
        // Clearing first makes the result hold only what draw put down, so two different ways of
        // drawing can be compared pixel for pixel.
        gfx_clear();
        draw();
        return frame();
    }
};

// The header reads width 8, height 8, first code 0x20 and 97 glyphs, so the last code in the font
// is 0x20 + 97 - 1 = 0x80.
TEST_F(Text, FontHeaderAndFixedRows) {
    EXPECT_EQ(FONT_8X8[0], 8);
    EXPECT_EQ(FONT_8X8[1], 8);
    EXPECT_EQ(FONT_8X8[2], 0x20);
    EXPECT_EQ(FONT_8X8[3], 97);
    // Bit 7 of a row byte is the leftmost pixel: '!' rows of 0x08 make a column four pixels in,
    // and 0x7F is a solid block.
    const struct {
        int code;
        std::vector<uint8_t> rows;
    } fixed[] = {
        {0x20, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0x21, {0x08, 0x08, 0x08, 0x08, 0x08, 0x00, 0x08, 0x00}},
        {0x30, {0x00, 0x78, 0x8C, 0x94, 0xA4, 0xC4, 0x78, 0x00}},
        {0x41, {0x00, 0x78, 0x84, 0x84, 0xFC, 0x84, 0x84, 0x00}},
        {0x5F, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE}},
        {0x7F, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x80, {0x00, 0x1E, 0x12, 0x7E, 0x42, 0x42, 0x42, 0x7E}},
    };
    for (const auto& f : fixed)
        EXPECT_EQ(std::vector<uint8_t>(glyph_of(f.code), glyph_of(f.code) + 8), f.rows) << std::hex << f.code;
}

TEST_F(Text, EveryGlyphStaysInItsCellAndTheShownOnesDiffer) {
    std::set<std::vector<uint8_t>> shown;
    for (int code = 0x20; code <= 0x80; ++code) {
        const uint8_t* g = glyph_of(code);
        const std::vector<uint8_t> rows(g, g + 8);
        if (code != 0x7F) {
            // Except for the solid block, each glyph leaves its top or bottom row empty and its
            // rightmost column (bit 0) empty, which keeps neighbouring cells from touching.
            EXPECT_TRUE(rows[0] == 0 || rows[7] == 0) << std::hex << code;
            for (uint8_t r : rows)
                EXPECT_EQ(r & 1, 0) << std::hex << code;
        }
        // Lower-case glyphs are left out of the checks because text is drawn upper-cased; every
        // other glyph except space must draw something and differ from all others.
        const bool lower = code >= 'a' && code <= 'z';
        if (code != ' ' && !lower) {
            EXPECT_NE(rows, std::vector<uint8_t>(8, 0)) << std::hex << code;
            EXPECT_TRUE(shown.insert(rows).second) << "same as another glyph: " << std::hex << code;
        }
    }
}

TEST_F(Text, GeometryFollowsFontAndFrame) {
    EXPECT_EQ(gfx_glyph_width(), 8);
    EXPECT_EQ(gfx_glyph_height(), 8);
    EXPECT_EQ(gfx_chars_per_line(), 16);
    EXPECT_EQ(gfx_lines_per_screen(), 16);
    EXPECT_EQ(gfx_width(), 128);
    EXPECT_EQ(gfx_height(), 128);
    // 16-bit pixels: 128 x 128 x 2 bytes = 32768.
    EXPECT_EQ(gfx_frame_length(), 32768);
    EXPECT_EQ(gfx_pixels(), framebuffer.pixels);
}

// A plain glyph sets only its bits in the colour and leaves the fill between them; an inverted
// glyph covers its whole cell, set bits black and clear bits in the colour; the third cell keeps
// the fill.
TEST_F(Text, GlyphsPlainAndInverted) {
    gfx_fill_rect(0, 0, 24, 8, 0x0841);
    gfx_set_colour(COLOUR_SLOT_A);
    gfx_glyph('A', 0, 0);
    gfx_glyph_inverted('0', 8, 0);
    const uint8_t* a = glyph_of('A');
    const uint8_t* zero = glyph_of('0');
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const uint8_t bit = 0x80 >> c;
            EXPECT_EQ(at(c, r), (a[r] & bit) ? COLOUR_SLOT_A : 0x0841) << "A " << r << "," << c;
            EXPECT_EQ(at(8 + c, r), (zero[r] & bit) ? 0 : COLOUR_SLOT_A) << "0 " << r << "," << c;
            EXPECT_EQ(at(16 + c, r), 0x0841);
        }
}

// Glyph i goes to column i % 16 and line i / 16, so the seventeenth character, 'Q', opens the
// second line at (0, 8).
TEST_F(Text, TwentyCharactersWrapAfterSixteen) {
    const std::string text = "ABCDEFGHIJKLMNOPQRST";
    const auto placed = drawn([&] {
        for (size_t i = 0; i < text.size(); ++i)
            gfx_glyph(static_cast<unsigned char>(text[i]), static_cast<int>(i % 16) * 8,
                      static_cast<int>(i / 16) * 8);
    });
    EXPECT_EQ(drawn([&] { gfx_text(text.c_str(), 0, 0); }), placed);
    // The cut ignores x: started further right, characters 15 and 16 fall off the frame and the
    // seventeenth still opens the next line at x.
    EXPECT_EQ(drawn([] { gfx_text("AAAAAAAAAAAAAAAAB", 16, 40); }), drawn([] {
                  // From x = 16 the fourteenth 'A' starts at 120; the fifteenth and sixteenth
                  // would start at 128 and 136, past the frame.
                  for (int i = 0; i < 14; ++i)
                      gfx_glyph('A', 16 + i * 8, 40);
                  gfx_glyph('B', 16, 48);
              }));
}

TEST_F(Text, LowerCaseIsDrawnAsUpperCase) {
    // The font's lower-case rows differ from the upper-case ones, so equal frames below come from
    // upper-casing and not from equal glyphs.
    ASSERT_NE(std::vector<uint8_t>(glyph_of('a'), glyph_of('a') + 8),
              std::vector<uint8_t>(glyph_of('A'), glyph_of('A') + 8));
    EXPECT_EQ(drawn([] { gfx_text("abc xyz", 0, 0); }), drawn([] { gfx_text("ABC XYZ", 0, 0); }));
    EXPECT_EQ(drawn([] { gfx_text_inverted("hall.wav", 0, 16); }),
              drawn([] { gfx_text_inverted("HALL.WAV", 0, 16); }));
}

// Unknown codes draw as a space, which inverted is a cell full of colour; 0x1F and 0x81 plain
// leave the frame black, while 0x80 is the font's last glyph and draws.
TEST_F(Text, CodesOutsideTheFontShowAsSpace) {
    const auto space = drawn([] { gfx_text_inverted(" ", 8, 8); });
    EXPECT_EQ(drawn([] { gfx_text_inverted("\x01", 8, 8); }), space);
    EXPECT_EQ(drawn([] { gfx_text_inverted("\xff", 8, 8); }), space);
    EXPECT_EQ(drawn([] { gfx_text("\x1f\x81", 8, 8); }), std::vector<uint16_t>(128 * 128, 0));
    EXPECT_NE(drawn([] { gfx_text("\x80", 8, 8); }), std::vector<uint16_t>(128 * 128, 0));
}

TEST_F(Text, MarqueeDrawsTextThatFitsStill) {
    ScrollText state{};
    const std::string fifteen(15, 'Q');
    // Fifteen characters take 120 pixels, less than the 128-pixel field, so the marquee draws them
    // still, plain or inverted, leaves the flag down and counts no hold.
    EXPECT_EQ(drawn([&] { gfx_text_scrolling(fifteen.c_str(), 0, 8, 128, false, &state); }),
              drawn([&] { gfx_text(fifteen.c_str(), 0, 8); }));
    EXPECT_EQ(drawn([&] { gfx_text_scrolling(fifteen.c_str(), 0, 8, 128, true, &state); }),
              drawn([&] { gfx_text_inverted(fifteen.c_str(), 0, 8); }));
    EXPECT_FALSE(text_animating);
    EXPECT_EQ(state.hold, 0);

    // Sixteen characters do not fit a 128-pixel field (16 is not less than 16).
    gfx_text_scrolling(std::string(16, 'Q').c_str(), 0, 8, 128, false, &state);
    // A field that overflows raises the flag and starts the hold count at 1.
    EXPECT_TRUE(text_animating);
    EXPECT_EQ(state.hold, 1);
}

TEST_F(Text, MarqueeHoldsThenScrollsAndRestartsAfterOneCycle) {
    const std::string twenty = "IMPULSE RESPONSE 01X";
    ScrollText state{};
    std::vector<uint16_t> first;
    // The offset counts thirds of a pixel: it stays 0 and the frame unchanged for the first 101
    // calls, then rises by one per call to 528 = 3 x 176 at call 629.
    for (int call = 1; call <= 630; ++call) {
        gfx_clear();
        gfx_text_scrolling(twenty.c_str(), 0, 0, 128, false, &state);
        if (call == 1) first = frame();
        if (call <= 101) {
            ASSERT_EQ(state.offset, 0) << call;
            ASSERT_EQ(frame(), first) << call;
        } else if (call <= 629) {
            ASSERT_EQ(state.offset, call - 101) << call;
        }
        // The flag stays raised on every call of the cycle and is down only after the restart at
        // call 630.
        ASSERT_TRUE(text_animating || call == 630) << call;
    }
    // Strip of 22 glyphs = 176 pixels: the offset reached 528 at call 629, call 630 starts over.
    EXPECT_EQ(state.offset, 0);
    EXPECT_EQ(state.hold, 0);
    EXPECT_FALSE(text_animating) << "auto exit lowers the flag after a cycle";

    // With auto exit off, a state at the end of the strip still wraps to offset 0 but keeps the
    // flag raised for another cycle.
    gfx_set_scroll_auto_exit(false);
    state = ScrollText{528, 700};
    gfx_text_scrolling(twenty.c_str(), 0, 0, 128, false, &state);
    EXPECT_EQ(state.offset, 0);
    EXPECT_TRUE(text_animating);
}

TEST_F(Text, MarqueeShowsTheStripShiftedAndWrapped) {
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    const int strip = 22 * 8;
    const struct {
        int offset;
        std::string shows;  // what gfx_text would draw at x = 0 for the same field
    } cases[] = {
        {0, twenty.substr(0, 16)},
        {3 * 8, twenty.substr(1, 16)},
        {3 * 8 + 2, twenty.substr(1, 16)},  // thirds of a pixel: still one glyph in
        {3 * (strip - 8), " " + twenty.substr(0, 15)},
        {3 * (strip - 16), "  " + twenty.substr(0, 14)},
    };
    for (const auto& c : cases) {
        // Each case starts from its own offset with a hold of 200, and the state is set again
        // before the inverted draw because drawing advanced it.
        ScrollText state{static_cast<uint16_t>(c.offset), 200};
        gfx_set_colour(COLOUR_SLOT_B);
        const auto expected = drawn([&] { gfx_text(c.shows.c_str(), 0, 24); });
        EXPECT_EQ(drawn([&] { gfx_text_scrolling(twenty.c_str(), 0, 24, 128, false, &state); }), expected)
            << c.offset;
        const auto inverted = drawn([&] { gfx_text_inverted(c.shows.c_str(), 0, 24); });
        state = ScrollText{static_cast<uint16_t>(c.offset), 200};
        EXPECT_EQ(drawn([&] { gfx_text_scrolling(twenty.c_str(), 0, 24, 128, true, &state); }), inverted)
            << c.offset;
    }
    // A field narrower than the frame leaves the rest of the row alone.
    gfx_clear();
    ScrollText state{};
    gfx_fill_rect(0, 0, 128, 8, 0x0841);
    gfx_text_scrolling(twenty.c_str(), 16, 0, 96, false, &state);
    for (int x : {0, 15, 96, 127})
        EXPECT_EQ(at(x, 0), 0x0841) << x;
}

TEST_F(Text, ScrollResetRestartsTheBrowserMarquees) {
    browser_folder_scroll = ScrollText{30, 120};
    browser_row_scroll = ScrollText{3, 4};
    text_animating = true;
    gfx_scroll_reset();
    // Both browser marquee states and the global flag go back to their starting values.
    EXPECT_EQ(browser_folder_scroll.offset + browser_folder_scroll.hold, 0);
    EXPECT_EQ(browser_row_scroll.offset + browser_row_scroll.hold, 0);
    EXPECT_FALSE(text_animating);
}

// Text and marquees that reach past the frame draw their part inside it and nothing else: a pixel past the
// right edge must not land on the next row, nor one past the bottom outside the frame.
TEST_F(Text, TextAndMarqueesClipToTheFrame) {
    const std::vector<uint16_t> frame = drawn([] {
        // 'A' at 124 keeps only its left four columns and 'B' at 132 is wholly off; 'X' at (-4,
        // -4) keeps its lower-right quarter; the solid block's right half would reach x 128..131;
        // the marquee at y = 125 has three rows inside.
        gfx_text("AB", 124, 100);
        gfx_text_inverted("X", -4, -4);
        gfx_glyph(0x7F, 124, 60);
        ScrollText state{0, 0};
        gfx_text_scrolling("A MARQUEE WIDER THAN ITS FIELD", 100, 125, 200, false, &state);
    });
    const uint8_t* a = glyph_of('A');
    const uint8_t* x = glyph_of('X');
    // Columns 0..3 of 'A' land on x 124..127; white where a bit is set.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(frame[(100 + r) * 128 + 124 + c], (a[r] & (0x80 >> c)) ? COLOUR_WHITE : 0)
                << r << "," << c;
    // Frame pixels 0..3 show rows 4..7 and columns 4..7 of 'X', inverted: black where a bit is
    // set.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(frame[r * 128 + c], (x[r + 4] & (0x80 >> (c + 4))) ? 0 : COLOUR_WHITE) << r << "," << c;
    // Nothing at the starts of the rows below, where a pixel past the right edge would wrap to.
    for (int y = 4; y < 128; ++y)
        for (int c = 0; c < 12; ++c)
            EXPECT_EQ(frame[y * 128 + c], 0) << c << "," << y;
}

}  // namespace
