// The font reader: every glyph a screen shows is read back where it was drawn, beside and under every
// other one, plain, inverted and in colour; gaps, rows, the shapes around text on the unit's screens, and
// graphics that are no text.
#include "display/screen_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/font.h"
#include "display/framebuffer.h"
#include "display/gfx.h"
#include "display/text.h"

namespace {

std::vector<unsigned char> shown_codes() {
    std::vector<unsigned char> codes;
    for (int c = 0x21; c <= 0x80; ++c)
        if (!(c >= 'a' && c <= 'z') && c != 0x7F) codes.push_back(static_cast<unsigned char>(c));
    return codes;
}

class ScreenText : public ::testing::Test {
  protected:
    void SetUp() override { make(128, 128); }
    void TearDown() override { framebuffer_destroy(); }
    static void make(int w, int h) {
        ASSERT_EQ(framebuffer_create(w, h), 0);
        gfx_set_font(FONT_8X8);
        gfx_palette_reset();
    }
    static std::vector<std::string> lines() {
        return screen_text_lines(framebuffer.pixels, framebuffer.width, framebuffer.height);
    }
    static std::vector<ScreenTextRow> rows() {
        return screen_text_rows(framebuffer.pixels, framebuffer.width, framebuffer.height);
    }
};

// Each pair drawn side by side and one above the other, at an odd position: only the drawn glyphs are
// found, each where it was drawn. A pair that reads otherwise would be one glyph that is another shifted.
TEST_F(ScreenText, EveryShownGlyphReadsBackBesideAndUnderEveryOther) {
    make(24, 24);
    const std::vector<unsigned char> codes = shown_codes();
    ASSERT_EQ(codes.size(), 69u);
    struct Style {
        const char* name;
        uint16_t paper, ink;
        bool inverted;
    } styles[] = {
        {"white on black", 0, COLOUR_WHITE, false},
        {"inverted", 0, COLOUR_WHITE, true},
        {"red on grey", COLOUR_GREY, COLOUR_SLOT_A, false},
    };
    for (const Style& s : styles) {
        SCOPED_TRACE(s.name);
        for (unsigned char a : codes)
            for (unsigned char b : codes) {
                gfx_fill_rect(0, 0, 24, 24, s.paper);
                gfx_set_colour(s.ink);
                auto glyph = s.inverted ? gfx_glyph_inverted : gfx_glyph;
                glyph(a, 3, 1);
                glyph(b, 11, 1);
                glyph(b, 3, 9);
                const std::vector<ScreenGlyph> g = screen_text_glyphs(framebuffer.pixels, 24, 24);
                ASSERT_EQ(g.size(), 3u) << "pair " << int(a) << " " << int(b);
                EXPECT_EQ(g[0].code, a);
                EXPECT_EQ(g[0].x, 3);
                EXPECT_EQ(g[0].y, 1);
                EXPECT_EQ(g[1].code, b);
                EXPECT_EQ(g[1].x, 11);
                EXPECT_EQ(g[2].code, b);
                EXPECT_EQ(g[2].y, 9);
                EXPECT_EQ(g[0].fg, s.inverted ? 0 : s.ink);
                EXPECT_EQ(g[0].bg, s.inverted ? s.ink : s.paper);
                if (HasFailure()) return;
            }
    }
}

TEST_F(ScreenText, RowsKeepTheirGapsAsSpacesAndLeaveGraphicsOut) {
    gfx_text("GLOBAL SETTINGS", 0, 0);
    gfx_text_inverted("AUTO EXIT", 0, 24);
    gfx_text("ON", 80, 24);
    gfx_text("NO", 24, 64);
    gfx_text("YES", 80, 64);
    // The top edge of an inverted run ends like an underscore over its last cell: the run's glyph wins.
    gfx_text_inverted("GATE -", 0, 100);
    // Graphics: a box, a line, a solid block and a filled track are no text.
    gfx_rect(6, 40, 121, 60, COLOUR_WHITE);
    gfx_line(0, 127, 127, 90, COLOUR_SLOT_A);
    gfx_glyph(0x7F, 120, 100);
    gfx_fill_rect(121, 28, 127, 40, COLOUR_GREY);
    const std::vector<std::string> expected = {"GLOBAL SETTINGS", "AUTO EXIT ON", "NO     YES", "GATE -"};
    EXPECT_EQ(lines(), expected);
    const std::vector<ScreenTextRow> r = rows();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].y, 24);
    EXPECT_EQ(r[2].x, 24);
    EXPECT_EQ(screen_text_join(r), "GLOBAL SETTINGS | AUTO EXIT ON | NO     YES | GATE -");
}

// What the browser and the menus draw around their text: a tab over a grey fill that stops a column
// short, a cursor bar in the column after '>', a marquee stopped between cells, the folder mark.
TEST_F(ScreenText, TextBesideTheScreensShapesIsRead) {
    gfx_fill_rect(0, 0, 63, 8, COLOUR_GREY);
    gfx_text(">sample<", 0, 0);
    gfx_text_inverted(" preset ", 64, 0);
    gfx_text("MIDI", 0, 40);
    gfx_text(">", 32, 40);
    gfx_vline(39, 40, 8, COLOUR_WHITE);
    gfx_text_inverted("PC 5", 40, 40);
    ScrollText scroll{3 * 13, 200};  // 13 pixels into the text
    gfx_text_scrolling("A_VERY_LONG_FILE_NAME", 0, 80, 120, true, &scroll);
    const char folder[] = {static_cast<char>(0x80), 'I', 'R', 'S', '\0'};
    gfx_text(folder, 0, 100);
    const std::vector<ScreenTextRow> r = rows();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].text, ">SAMPLE< PRESET");
    EXPECT_EQ(r[1].text, "MIDI>PC 5");
    // The glyphs cut at either end of the field are not read; those between are, 13 pixels off the grid.
    EXPECT_EQ(r[2].text, "VERY_LONG_FILE");
    EXPECT_EQ(r[2].x, 3);
    EXPECT_EQ(screen_text_join({r[3]}), "\u25B8IRS");
}

// The main screen writes its status line and file name over the waveform: the text is read by its
// colour alone; the plot itself, bars of every height, is no text.
TEST_F(ScreenText, TextOverAPlotIsReadAndThePlotIsNot) {
    for (int x = 0; x < 128; ++x) {
        const int h = (x * 37) % 90 + 1;
        gfx_vline(x, 127 - h, h, x % 3 == 0 ? 0x4208 : 0x2104);
    }
    EXPECT_TRUE(lines().empty());
    gfx_text("LEN 2.200S", 0, 0);
    gfx_text("DEMO_PLATE.WAV", 0, 112);
    EXPECT_EQ(lines(), (std::vector<std::string>{"LEN 2.200S", "DEMO_PLATE.WAV"}));
}

}  // namespace
