// Drawing primitives against pixel tables worked out by hand from their rules: the clipped line with
// its Bresenham steps, exclusive box edges, the midpoint circle, the knob's pointer and the icons.
#include "display/gfx.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "display/framebuffer.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Each test gets a fresh 128 × 128 framebuffer and a reset palette. lit() collects every non-zero
// pixel, so colour 0 counts as unlit and the tests draw only with non-zero colours.
class Gfx : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(framebuffer_create(128, 128), 0);
        gfx_palette_reset();
    }
    void TearDown() override { framebuffer_destroy(); }
    // Pixels are row-major, with 128 pixels per row.
    static uint16_t at(int x, int y) { return framebuffer.pixels[y * 128 + x]; }
    static Pixels lit() {
        Pixels p;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                if (at(x, y) != 0) p.insert({x, y});
        return p;
    }
};

// The expected pixels of a 45-degree line, with both ends included.
Pixels diagonal(int from, int to) {
    Pixels p;
    for (int i = from; i <= to; ++i)
        p.insert({i, i});
    return p;
}

TEST_F(Gfx, LinesClipAndStepAsTabled) {
    // These are the expected pixels for lines that run past both edges of the frame.
    Pixels row64, column5;
    for (int i = 0; i < 128; ++i) {
        row64.insert({i, 64});
        column5.insert({5, i});
    }
    // The cases cover steep, reversed and shallow steps, ends clipped on one or both sides, a line
    // wholly outside the frame and one that only passes outside a corner; an empty set means
    // nothing may be drawn.
    const struct {
        int x0, y0, x1, y1;
        Pixels expected;
    } cases[] = {
        // Steep: err starts at -5.
        {0,
         0,
         3,
         10,
         {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}, {3, 9}, {3, 10}}},
        // The same ends the other way round step from the other end.
        {3,
         10,
         0,
         0,
         {{3, 10}, {3, 9}, {2, 8}, {2, 7}, {2, 6}, {1, 5}, {1, 4}, {1, 3}, {1, 2}, {0, 1}, {0, 0}}},
        {0,
         0,
         10,
         3,
         {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}}},
        {-10, 64, 200, 64, row64},
        {5, -5, 5, 200, column5},
        {130, 0, 140, 50, {}},
        {-10, -10, 20, 20, diagonal(0, 20)},
        {100, 100, 200, 200, diagonal(100, 127)},
        // Clipped at x = 0: y = 0 + 10/7 * 3 = 4.29, truncated to 4.
        {-3, 0, 4, 10, {{0, 4}, {1, 5}, {1, 6}, {2, 7}, {3, 8}, {3, 9}, {4, 10}}},
        // Passes outside the top-left corner.
        {-10, 0, 10, -20, {}},
    };
    // The frame is cleared before each case so only that line is lit, and every expected pixel
    // must carry the line's colour.
    for (const auto& c : cases) {
        gfx_clear();
        gfx_line(c.x0, c.y0, c.x1, c.y1, 0x1234);
        EXPECT_EQ(lit(), c.expected) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
        for (const auto& [x, y] : c.expected)
            EXPECT_EQ(at(x, y), 0x1234);
    }
}

TEST_F(Gfx, FilledBoxExcludesRightAndBottomEdgesAndOutlineLeavesOneCorner) {
    // 118 and 77 are exclusive ends: 108 columns × 27 rows = 2916 pixels, running from (10, 50) to
    // (117, 76).
    gfx_fill_rect(10, 50, 118, 77, 0xF900);
    Pixels p = lit();
    EXPECT_EQ(p.size(), 108u * 27u);
    EXPECT_EQ(*p.begin(), std::make_pair(10, 50));
    EXPECT_EQ(*p.rbegin(), std::make_pair(117, 76));

    gfx_clear();
    // The outline reaches column 118 and row 77, one past the fill, but leaves out the corner
    // (118, 77); the interior, such as (11, 51), stays clear.
    gfx_rect(10, 50, 118, 77, 0xF900);
    p = lit();
    EXPECT_EQ(p.size(), 108u + 108u + 27u + 27u - 1u);  // the two spans and two columns share (10, 50)
    for (const auto& [x, y] :
         {std::pair{10, 50}, {117, 50}, {117, 77}, {118, 50}, {118, 76}, {10, 76}, {10, 77}})
        EXPECT_TRUE(p.count({x, y})) << x << "," << y;
    EXPECT_FALSE(p.count({118, 77}));
    EXPECT_FALSE(p.count({11, 51}));
}

TEST_F(Gfx, SpansAndPixelsOutsideTheFrameAreDropped) {
    // By the expected set, ten pixels from x = -5 leave x 0 to 4, ten rows from 125 leave 125 to
    // 127, and row 128 lies off the frame.
    gfx_hline(-5, 0, 10, 1);
    gfx_vline(127, 125, 10, 1);
    gfx_hline(0, 128, 10, 1);
    // gfx_pixel draws in this current colour; (128, 0) and (-1, 3) are dropped.
    gfx_set_colour(7);
    gfx_pixel(128, 0);
    gfx_pixel(-1, 3);
    gfx_pixel(3, 3);
    Pixels expected = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {127, 125}, {127, 126}, {127, 127}, {3, 3}};
    EXPECT_EQ(lit(), expected);
    EXPECT_EQ(at(3, 3), 7);
}

TEST_F(Gfx, MidpointCircle) {
    gfx_set_colour(COLOUR_SLOT_B);
    // Radius 2 lights 12 pixels: the four axis points plus eight at (±1, ±2) and (±2, ±1).
    gfx_circle(10, 10, 2);
    const Pixels expected = {{10, 12}, {10, 8}, {12, 10}, {8, 10},  {9, 12}, {11, 12},
                             {9, 8},   {11, 8}, {12, 9},  {12, 11}, {8, 9},  {8, 11}};
    EXPECT_EQ(lit(), expected);
    EXPECT_EQ(at(10, 12), COLOUR_SLOT_B);

    // Radius 8, worked through the decision steps: d = -13, -7, 3, -11, 7, 5, 11.
    gfx_clear();
    gfx_circle(64, 64, 8);
    Pixels ring;
    // Each (i, r) step is mirrored across both axes and the diagonal, and the set drops the points
    // that coincide.
    for (const auto& [i, r] : {std::pair{0, 8}, {1, 8}, {2, 8}, {3, 7}, {4, 7}, {5, 6}, {6, 5}})
        for (const auto& [a, b] : {std::pair{i, r}, {r, i}})
            for (int sa : {-1, 1})
                for (int sb : {-1, 1})
                    ring.insert({64 + sa * a, 64 + sb * b});
    EXPECT_EQ(lit(), ring);
}

TEST_F(Gfx, KnobPointerSweepsFromLowerLeftThroughUpToLowerRight) {
    // The ring is the KNOB_RADIUS circle; each expected picture is that ring plus a white line
    // from the centre to the pointer's end.
    gfx_circle(64, 64, KNOB_RADIUS);
    const Pixels ring = lit();
    const struct {
        float value;
        int end_x, end_y;
    } cases[] = {{0.5f, 64, 56}, {0.0f, 60, 71}, {1.0f, 68, 71}};
    for (const auto& c : cases) {
        gfx_clear();
        gfx_line(64, 64, c.end_x, c.end_y, COLOUR_WHITE);
        Pixels expected = lit();
        expected.insert(ring.begin(), ring.end());
        gfx_clear();
        gfx_knob(64, 64, c.value);
        EXPECT_EQ(lit(), expected) << c.value;
    }
    gfx_clear();
    gfx_knob(64, 64, 0.5f);
    for (int y = 56; y <= 64; ++y)
        EXPECT_EQ(at(64, y), COLOUR_WHITE) << "straight up at 0.5, row " << y;
}

TEST_F(Gfx, IconsDrawTheirRowsOverWhatIsThere) {
    // Each byte is one row, top first, and bit 0x80 is the leftmost column.
    const uint8_t lock[8] = {0x3C, 0x24, 0x7E, 0x42, 0x5A, 0x5A, 0x42, 0x7E};
    const uint8_t up[8] = {0x08, 0x1C, 0x2A, 0x08, 0x08, 0x08, 0x08, 0x00};
    const struct {
        void (*draw)(int, int);
        const uint8_t* rows;
        // reversed marks the arrow drawn with 0, which is expected to be the up arrow's rows read
        // bottom to top.
        bool reversed;
    } cases[] = {
        {[](int x, int y) { gfx_icon_lock(x, y); }, lock, false},
        {[](int x, int y) { gfx_icon_arrow(x, y, 1); }, up, false},
        {[](int x, int y) { gfx_icon_arrow(x, y, 0); }, up, true},
    };
    for (const auto& c : cases) {
        // A 0x0841 background covering x 20-27 and y 30-37 (exclusive ends) shows that clear icon
        // bits leave what was already there.
        gfx_fill_rect(20, 30, 28, 38, 0x0841);
        gfx_set_colour(COLOUR_LIMIT);
        c.draw(20, 30);
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col) {
                const bool set = c.rows[c.reversed ? 7 - r : r] & (0x80 >> col);
                EXPECT_EQ(at(20 + col, 30 + r), set ? COLOUR_LIMIT : 0x0841) << r << "," << col;
            }
    }
    // Resetting the palette makes white the current colour again.
    gfx_palette_reset();
    EXPECT_EQ(gfx_get_colour(), COLOUR_WHITE);
    gfx_clear();
    EXPECT_TRUE(lit().empty());
}

}  // namespace
