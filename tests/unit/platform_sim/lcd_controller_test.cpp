// The emulated panel controller fed raw bytes: windows, pixel formats, the row/column exchange, what the
// glass shows, and every refusal a driver fault would cause.
#include "platform/sim/lcd_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Lines as {selected, data, reset}: both are selected and out of reset; COMMAND holds the data
// line low so a byte is a command, DATA holds it high so bytes are parameters or pixels.
constexpr LcdLines COMMAND = {true, false, false};
constexpr LcdLines DATA = {true, true, false};
// Memory and glass are row-major, so pixel (x, y) sits at y * W + x.
constexpr int W = LCD_GLASS_WIDTH;

class LcdController : public ::testing::Test {
  protected:
    void SetUp() override {
        lcd_controller_power_on();
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // Failures print to standard output too: show them with the log instead of losing them.
        if (HasFailure()) fputs(log().c_str(), stderr);
        ::testing::internal::GetCapturedStdout();
    }
    // Everything logged so far; capturing goes on.
    std::string log() {
        captured += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return captured;
    }
    static void send(uint8_t command, const std::vector<uint8_t>& data = {}) {
        // The command byte and its parameters go as two messages, the first with the data line
        // low.
        lcd_controller_receive(&command, 1, COMMAND);
        if (!data.empty()) lcd_controller_receive(data.data(), data.size(), DATA);
    }
    static void data(const std::vector<uint8_t>& bytes) {
        lcd_controller_receive(bytes.data(), bytes.size(), DATA);
    }
    // Out of sleep (and past its settling time) with the display on.
    static void wake() {
        send(0x11);
        // Waiting 1.2 times the settle time leaves a margin; a command sooner after sleep-out is
        // refused, as the last refusal case shows.
        usleep(static_cast<useconds_t>(LCD_SLEEP_OUT_SETTLE_S * 1.2e6));
        send(0x29);
    }
    static void window(int c0, int c1, int r0, int r1) {
        const auto hi = [](int v) { return static_cast<uint8_t>(v >> 8); };
        const auto lo = [](int v) { return static_cast<uint8_t>(v & 0xFF); };
        // Start and end go high byte first, so 300 would be sent as 0x01, 0x2C.
        send(0x2A, {hi(c0), lo(c0), hi(c1), lo(c1)});
        send(0x2B, {hi(r0), lo(r0), hi(r1), lo(r1)});
    }
    static std::vector<uint16_t> glass() {
        // What the panel shows, which differs from memory while asleep, off or inverted.
        std::vector<uint16_t> g(W * LCD_GLASS_HEIGHT);
        lcd_controller_glass(g.data());
        return g;
    }
    std::string captured;
};

TEST_F(LcdController, SixteenBitPixelsFillTheWindowRowByRowAndWrap) {
    wake();
    // Format 5 is two bytes per pixel, high byte first, so F8 00 becomes 0xF800.
    send(0x3A, {5});
    // Glass columns 10-12, rows 20-21: the controller addresses them 2 and 1 further on.
    window(12, 14, 21, 22);
    send(0x2C);
    // Six pixels fill the three-column window row by row: the first three land on row 20, the next
    // three on row 21.
    data({0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF});
    const uint16_t* m = lcd_controller_memory();
    const uint16_t expected[2][3] = {{0xF800, 0x07E0, 0x001F}, {0x1234, 0xABCD, 0xFFFF}};
    int lit = 0;
    for (int y = 0; y < LCD_GLASS_HEIGHT; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 10 && x <= 12 && y >= 20 && y <= 21;
            EXPECT_EQ(m[y * W + x], inside ? expected[y - 20][x - 10] : 0) << x << "," << y;
            lit += m[y * W + x] != 0;
        }
    EXPECT_EQ(lit, 6);
    // Filling the window once counts as one frame.
    EXPECT_EQ(lcd_controller_frames(), 1u);
    // The cursor wrapped to the window's start; a pixel split across two messages still lands whole.
    data({0x11});
    data({0x22});
    // The two halves sent separately combine into one pixel at the window's start.
    EXPECT_EQ(m[20 * W + 10], 0x1122);
    EXPECT_EQ(lcd_controller_refusals(), 0u);
    // Awake, on and not inverted, the glass matches memory exactly.
    EXPECT_EQ(glass(), std::vector<uint16_t>(m, m + W * LCD_GLASS_HEIGHT));
}

TEST_F(LcdController, EighteenAndTwelveBitPixelsBecomeRgb565) {
    struct Case {
        uint8_t format;
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> pixels;
    } cases[] = {
        {6, {0xF8, 0xFC, 0xF8, 0x80, 0x40, 0x08}, {0xFFFF, 0x8201}},
        // 12 bits: R1 G1 | B1 R2 | G2 B2, each channel widened by repeating its top bits.
        {3, {0xF0, 0x0F, 0x84}, {0xF800, 0xFC48}},
    };
    // Format 6 takes three bytes per pixel from each channel's top bits: 80 40 08 gives red 16,
    // green 16, blue 1, so (16 << 11) | (16 << 5) | 1 = 0x8201. In the 12-bit case the second
    // pixel has red F, green 8, blue 4, widened to 31, 34 and 8, giving 0xFC48.
    for (const Case& c : cases) {
        // Each format starts from power-on so no earlier setting carries over.
        lcd_controller_power_on();
        wake();
        send(0x3A, {c.format});
        // Controller columns 2-3 and row 1 are glass columns 0-1 of row 0, memory[0] and
        // memory[1].
        window(2, 3, 1, 1);
        send(0x2C, c.bytes);
        EXPECT_EQ(lcd_controller_memory()[0], c.pixels[0]) << int(c.format);
        EXPECT_EQ(lcd_controller_memory()[1], c.pixels[1]) << int(c.format);
        EXPECT_EQ(lcd_controller_state().pixel_format, c.format);
    }
    EXPECT_EQ(lcd_controller_refusals(), 0u);
}

TEST_F(LcdController, RowColumnExchangeSwapsAddressRangesAndAxes) {
    wake();
    send(0x3A, {5});
    send(0x36, {0x20});
    // Column addresses now select native rows (glass at 1-128), row addresses native columns (2-129).
    window(1 + 3, 1 + 4, 2 + 7, 2 + 7);
    // Column addresses 4 and 5 pick glass rows 3 and 4 and row address 9 picks glass column 7, so
    // successive pixels run down a glass column.
    send(0x2C, {0x12, 0x34, 0x56, 0x78});
    const uint16_t* m = lcd_controller_memory();
    EXPECT_EQ(m[3 * W + 7], 0x1234);
    EXPECT_EQ(m[4 * W + 7], 0x5678);
    EXPECT_EQ(lcd_controller_refusals(), 0u);
    // The unexchanged full-screen columns 2-129 reach one past the glass now.
    window(2, 129, 2, 129);
    // The refusal is counted as soon as the window arrives, before any pixel.
    EXPECT_EQ(lcd_controller_refusals(), 1u);
    EXPECT_NE(log().find("column window 2..129 outside the panel's 1..128"), std::string::npos);
}

TEST_F(LcdController, GlassIsBlankAsleepOrOffAndInvertedOnDemand) {
    // Out of sleep but with the display never turned on.
    send(0x11);
    usleep(static_cast<useconds_t>(LCD_SLEEP_OUT_SETTLE_S * 1.2e6));
    send(0x3A, {5});
    window(2, 2, 1, 1);
    send(0x2C, {0x12, 0x34});
    EXPECT_EQ(glass()[0], 0) << "display still off";
    send(0x29);
    EXPECT_EQ(glass()[0], 0x1234);
    // Inverted, each glass value is the bitwise NOT of memory, so the blank pixel beside it shows
    // 0xFFFF.
    send(0x21);
    EXPECT_EQ(glass()[0], static_cast<uint16_t>(~0x1234));
    EXPECT_EQ(glass()[1], 0xFFFF);
    send(0x20);
    // Asleep the glass blanks, while memory keeps 0x1234.
    send(0x10);
    EXPECT_EQ(glass()[0], 0) << "asleep";
    EXPECT_EQ(lcd_controller_memory()[0], 0x1234);
}

TEST_F(LcdController, ResetRestoresRegistersButKeepsMemory) {
    wake();
    send(0x3A, {5});
    window(2, 2, 1, 1);
    send(0x2C, {0xAB, 0xCD});
    const uint8_t nop = 0x00;
    // The third field holds reset: the byte is refused and the registers go back to their power-on
    // values.
    lcd_controller_receive(&nop, 1, LcdLines{true, false, true});
    EXPECT_EQ(lcd_controller_refusals(), 1u);
    send(0x00);
    const LcdControllerState s = lcd_controller_state();
    // After reset: asleep, display off, format 6 and no window set, yet memory keeps 0xABCD.
    EXPECT_TRUE(s.sleeping);
    EXPECT_FALSE(s.display_on);
    EXPECT_EQ(s.pixel_format, 6);
    EXPECT_FALSE(s.columns_set || s.rows_set);
    EXPECT_EQ(lcd_controller_memory()[0], 0xABCD);
}

TEST_F(LcdController, RefusesWhatARealControllerWouldNotAccept) {
    // Each case starts awake, on and in format 5, with no window yet.
    const auto ready = [] {
        wake();
        send(0x3A, {5});
    };
    struct Case {
        const char* name;
        void (*steps)();
        const char* logged;
    } cases[] = {
        {"pixels before a window",
         [] {
             send(0x2C, {0xF8, 0x00});
             data({0xF8, 0x00});  // one refusal per stream, not per message
         },
         "2 pixel bytes before a window"},
        {"window ends before it starts",
         [] {
             // The column end, 16, comes before the start at 5... wait, the start is 16 and the
             // end is 5, so the window ends before it starts.
             send(0x2A, {0x00, 0x10, 0x00, 0x05});
         },
         "column window 16..5 ends before it starts"},
        {"window outside the panel",
         [] {
             // Row 0 lies outside the panel's rows 1..128.
             send(0x2B, {0x00, 0x00, 0x00, 0x7F});
         },
         "row window 0..127 outside the panel's 1..128"},
        {"pixel format 4", [] { send(0x3A, {4}); }, "pixel format 4"},
        {"parameters cut short",
         [] {
             // Only two of the four column bytes arrive before 0x29 cuts the command short; the
             // 0x29 itself raises no second refusal.
             send(0x2A, {0x00, 0x02});
             send(0x29);
         },
         "command 0x2A cut short after 2 of 4 parameters"},
        {"data without a command",
         [] {
             // 0x29 takes no parameters, so its two data bytes are refused.
             send(0x29, {0x01, 0x02});
         },
         "2 data bytes without a command"},
        {"unknown command",
         [] {
             send(0xB1, {0x01, 0x2C, 0x2D});
         },
         "command 0xB1 is not emulated"},
        {"pixel cut in half",
         [] {
             // The one-pixel window maps to memory[0]; 0x00 ends the stream with one byte of a
             // two-byte pixel left over, and that byte must not reach memory.
             send(0x2A, {0x00, 0x02, 0x00, 0x02});
             send(0x2B, {0x00, 0x01, 0x00, 0x01});
             send(0x2C, {0xF8});
             send(0x00);
         },
         "pixel stream ended inside a pixel (1 bytes left over)"},
        {"not selected",
         [] {
             const uint8_t on = 0x29;
             lcd_controller_receive(&on, 1, LcdLines{false, false, false});
         },
         "1 bytes while not selected"},
        {"too soon after sleep out",
         [] {
             // Sleeping and waking again restarts the settle time, so 0x29 straight afterwards is
             // refused.
             send(0x10);
             send(0x11);
             send(0x29);
         },
         "command 0x29"},
    };
    std::string logged;
    // Power-on per case zeroes refusals, frames and memory; one refusal, no frame and an untouched
    // memory[0] show that a refusal writes no pixel.
    for (const Case& c : cases) {
        lcd_controller_power_on();
        ready();
        ASSERT_EQ(lcd_controller_refusals(), 0u) << c.name;
        c.steps();
        EXPECT_EQ(lcd_controller_refusals(), 1u) << c.name;
        EXPECT_EQ(lcd_controller_frames(), 0u) << c.name;
        EXPECT_EQ(lcd_controller_memory()[0], 0) << c.name;
    }
    // The log accumulates over all cases, so it is read once and each message is looked up in it.
    const std::string out = log();
    for (const Case& c : cases)
        EXPECT_NE(out.find(std::string("LCD controller refused: ") + c.logged), std::string::npos) << c.name;
}

TEST_F(LcdController, HistoryKeepsCommandsWithTheirFirstBytes) {
    // wake already recorded 0x11 and 0x29 as the first two entries.
    wake();
    send(0x36, {0x00});
    send(0x2C, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const std::deque<LcdCommandRecord>& h = lcd_controller_history();
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0].command, 0x11);
    EXPECT_EQ(h[2].command, 0x36);
    EXPECT_EQ(h[2].data_bytes, 1u);
    EXPECT_EQ(h[3].command, 0x2C);
    EXPECT_EQ(h[3].data_bytes, 10u);
    // first keeps the leading data bytes, so its eighth entry is 8.
    EXPECT_EQ(h[3].first[7], 8);
    EXPECT_EQ(lcd_controller_command_count(0x2C), 1u);
    // 300 commands overflow the history, which stops at LCD_HISTORY_RECORDS, while the per-command
    // count keeps all 300.
    for (int i = 0; i < 300; ++i)
        send(0x00);
    EXPECT_EQ(lcd_controller_history().size(), LCD_HISTORY_RECORDS);
    EXPECT_EQ(lcd_controller_command_count(0x00), 300u);
}

}  // namespace
