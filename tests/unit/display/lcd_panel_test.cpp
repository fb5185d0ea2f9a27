// The panel driver's bytes through the emulated controller: start-up, the flush, the command layer's
// refusals, the row/column exchange, and the failures that stop start-up.
#include "display/lcd_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/framebuffer.h"
#include "platform/sim/lcd_bus.h"
#include "platform/sim/lcd_controller.h"
#include "support/child_process.h"

namespace {

// One accepted controller command: its code, up to 8 of its first data bytes and its full data
// length, so a whole-frame write is compared by its first pixels and its size.
struct Sent {
    uint8_t command;
    std::vector<uint8_t> data;  // the first bytes (at most 8)
    uint32_t data_bytes;
};

// EXPECT_EQ on vectors of Sent needs this, and operator<< below prints a mismatch with the command
// and bytes in hex and the length in decimal.
bool operator==(const Sent& a, const Sent& b) {
    return a.command == b.command && a.data == b.data && a.data_bytes == b.data_bytes;
}

std::ostream& operator<<(std::ostream& o, const Sent& s) {
    o << std::hex << "{0x" << int(s.command) << " [";
    for (uint8_t b : s.data)
        o << " " << int(b);
    return o << " ] " << std::dec << s.data_bytes << "}";
}

// The commands the controller accepted after the first `skip`.
std::vector<Sent> sent_since(size_t skip) {
    // skip lets a test compare only the commands sent after it noted the history size, which
    // leaves the start-up commands out.
    std::vector<Sent> out;
    const std::deque<LcdCommandRecord>& h = lcd_controller_history();
    for (size_t i = skip; i < h.size(); ++i) {
        const uint32_t kept = std::min<uint32_t>(h[i].data_bytes, 8);
        out.push_back(
            Sent{h[i].command, std::vector<uint8_t>(h[i].first, h[i].first + kept), h[i].data_bytes});
    }
    return out;
}

// The full 128-pixel window at offsets 2 and 1: columns 0x0002 to 0x0081 and rows 0x0001 to
// 0x0080, each start and end sent high byte first.
const Sent FULL_COLUMNS = {0x2A, {0x00, 0x02, 0x00, 0x81}, 4};  // columns 2-129
const Sent FULL_ROWS = {0x2B, {0x00, 0x01, 0x00, 0x80}, 4};     // rows 1-128

class LcdPanel : public ::testing::Test {
  protected:
    // Capture starts before display_init so the start-up log can be read through log().
    void SetUp() override {
        sim_lcd_bus_power_on();
        ::testing::internal::CaptureStdout();
        display_init();
    }
    void TearDown() override {
        // The last GetCapturedStdout ends the capture that SetUp or log() left running.
        display_close();
        sim_lcd_bus_power_on();
        // Failures print to standard output too: show them with the log instead of losing them.
        if (HasFailure()) fputs(log().c_str(), stderr);
        ::testing::internal::GetCapturedStdout();
    }
    // Everything logged so far; capturing goes on.
    std::string log() {
        // GetCapturedStdout stops capturing, so log() keeps what it got and starts a new capture;
        // captured holds the whole test's output.
        captured += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return captured;
    }
    std::string captured;
};

TEST_F(LcdPanel, StartUpBringsThePanelUpInOrder) {
    // Start-up order in standard MIPI DCS codes: sleep out, memory access 0x00, pixel format 5,
    // inversion off, tearing off, the full window, a memory write with no data, and display on.
    const std::vector<Sent> expected = {
        {0x11, {}, 0}, {0x36, {0x00}, 1}, {0x3A, {0x05}, 1}, {0x20, {}, 0}, {0x34, {}, 0},
        FULL_COLUMNS,  FULL_ROWS,         {0x2C, {}, 0},     {0x29, {}, 0},
    };
    EXPECT_EQ(sent_since(0), expected);
    EXPECT_EQ(lcd_controller_refusals(), 0u);
    const LcdControllerState s = lcd_controller_state();
    EXPECT_FALSE(s.sleeping);
    EXPECT_TRUE(s.display_on);
    EXPECT_EQ(s.pixel_format, 5);
    // After start-up the select pin is low and the reset pin is high.
    EXPECT_EQ(sim_gpio_level(SIM_LCD_SELECT_PIN), 0);
    EXPECT_EQ(sim_gpio_level(SIM_LCD_RESET_PIN), 1);

    const PanelConfig* p = panel_current();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pixel_format, 5);
    EXPECT_EQ(framebuffer.width, 128);
    EXPECT_EQ(framebuffer.height, 128);
    // 32768 bytes is 128 × 128 pixels at 2 bytes each for format 5.
    EXPECT_EQ(framebuffer.length, 32768);
    ASSERT_NE(framebuffer.pixels, nullptr);
    ASSERT_NE(framebuffer.backup, nullptr);

    const std::string out = log();
    for (const char* line : {"spi_open() done. ret [0]", "spi mode: 0", "bits per word: 8",
                             "max speed: 16000000 Hz (16000 KHz)"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST_F(LcdPanel, FlushSendsTheWholeFrameHighByteFirstInOneMessage) {
    // The multiplicative hash gives neighbouring pixels different values, so a misplaced or
    // reordered pixel changes what reaches the glass.
    for (int i = 0; i < 128 * 128; ++i)
        framebuffer.pixels[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
    // 0xF800 in pixel 0 makes the byte order visible: the high byte 0xF8 must go first.
    framebuffer.pixels[0] = 0xF800;
    const size_t commands = lcd_controller_history().size();
    const size_t messages = sim_spi_messages();
    display_flush();

    std::vector<uint8_t> first_bytes;
    for (int i = 0; i < 4; ++i) {
        first_bytes.push_back(static_cast<uint8_t>(framebuffer.pixels[i] >> 8));
        first_bytes.push_back(static_cast<uint8_t>(framebuffer.pixels[i] & 0xFF));
    }
    ASSERT_EQ(first_bytes[0], 0xF8);
    ASSERT_EQ(first_bytes[1], 0x00);
    const std::vector<Sent> expected = {FULL_COLUMNS, FULL_ROWS, {0x2C, first_bytes, 32768}};
    EXPECT_EQ(sent_since(commands), expected);
    // Two commands with their parameters, the memory write, then every pixel in a single message.
    EXPECT_EQ(sim_spi_messages() - messages, 6u);
    EXPECT_EQ(lcd_controller_frames(), 1u);
    EXPECT_EQ(lcd_controller_refusals(), 0u);
    std::vector<uint16_t> glass(128 * 128);
    lcd_controller_glass(glass.data());
    EXPECT_EQ(glass, std::vector<uint16_t>(framebuffer.pixels, framebuffer.pixels + 128 * 128));
}

TEST_F(LcdPanel, RefusedArgumentsSendNothing) {
    const uint8_t byte = 0;
    struct Case {
        const char* name;
        int result;
    } cases[] = {
        {"window x1 < x0", panel_set_window(5, 0, 4, 0)}, {"window y1 < y0", panel_set_window(0, 5, 0, 4)},
        {"pixel format 4", panel_set_pixel_format(4)},    {"pixel format 7", panel_set_pixel_format(7)},
        {"null data", panel_write_data(nullptr, 2)},      {"zero-length data", panel_write_data(&byte, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, -1) << c.name;
    // 9 is the length of the start-up sequence checked in the first test, so none of the refused
    // calls added a command.
    EXPECT_EQ(lcd_controller_history().size(), 9u) << "only the start-up commands";
    EXPECT_EQ(panel_current()->pixel_format, 5);
}

TEST_F(LcdPanel, PixelFormatsAndTearingModesOnTheWire) {
    const size_t start = lcd_controller_history().size();
    // Each format must show up both in the driver's config and in the controller's state.
    for (uint8_t format : {3, 6, 5}) {
        EXPECT_EQ(panel_set_pixel_format(format), 0);
        EXPECT_EQ(panel_current()->pixel_format, format);
        EXPECT_EQ(lcd_controller_state().pixel_format, format);
    }
    // By the expected list, tearing mode 0 sends 0x35 with 0, mode 2 sends 0x34 with no data,
    // inversion on is 0x21 and display off is 0x28.
    EXPECT_EQ(panel_set_tearing(0), 0);
    EXPECT_EQ(panel_set_tearing(2), 0);
    EXPECT_EQ(panel_set_inversion(true), 0);
    EXPECT_EQ(panel_display_on(false), 0);
    const std::vector<Sent> expected = {{0x3A, {3}, 1}, {0x3A, {6}, 1}, {0x3A, {5}, 1}, {0x35, {0}, 1},
                                        {0x34, {}, 0},  {0x21, {}, 0},  {0x28, {}, 0}};
    EXPECT_EQ(sent_since(start), expected);
    EXPECT_EQ(lcd_controller_refusals(), 0u);
}

TEST_F(LcdPanel, MemoryAccessExchangeSwapsSizeAndOffsetsOnce) {
    PanelConfig* p = panel_current();
    // 0x20 sets the row/column exchange, and the offsets swap from 2 and 1 to 1 and 2. Setting it
    // a second time leaves them as they are, so the swap happens only on a change.
    ASSERT_EQ(panel_set_memory_access(0x20), 0);
    EXPECT_EQ(p->rows_columns_swapped, 1);
    EXPECT_EQ(p->x_offset, 1);
    EXPECT_EQ(p->y_offset, 2);
    ASSERT_EQ(panel_set_memory_access(0x20), 0);
    EXPECT_EQ(p->x_offset, 1);
    EXPECT_EQ(p->y_offset, 2);

    // A non-square panel shows the exchange of width and height.
    PanelConfig wide = LCD_PANEL;
    wide.width = 160;
    wide.height = 80;
    panel_create(wide);
    panel_set_memory_access(0x20);
    EXPECT_EQ(panel_current()->width, 80);
    EXPECT_EQ(panel_current()->height, 160);
    panel_set_memory_access(0x00);
    EXPECT_EQ(panel_current()->width, 160);
    panel_create(LCD_PANEL);
    panel_set_memory_access(0x20);

    // Exchanged on both sides, logical x runs down the glass: the glass is the frame transposed.
    for (int i = 0; i < 128 * 128; ++i)
        framebuffer.pixels[i] = static_cast<uint16_t>(i);
    display_flush();
    EXPECT_EQ(lcd_controller_refusals(), 0u);
    const uint16_t* m = lcd_controller_memory();
    // With the exchange set on both the driver and the controller, frame pixel (x, y) lands at
    // memory index x × 128 + y.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(m[x * 128 + y], framebuffer.pixels[y * 128 + x]) << x << "," << y;
}

TEST_F(LcdPanel, FailedMessagesWarnAndTheCallerCarriesOn) {
    // One byte over the simulated bus's message limit. The send fails with EMSGSIZE and is logged
    // as a warning, yet panel_write_data still returns 0.
    std::vector<uint8_t> too_long(SIM_SPI_MAX_MESSAGE + 1);
    EXPECT_EQ(panel_write_data(too_long.data(), too_long.size()), 0);
    const std::string out = log();
    EXPECT_NE(out.find("[ORVO WARN]"), std::string::npos);
    EXPECT_NE(out.find("can't send spi message [-1]"), std::string::npos);
    EXPECT_NE(out.find("File opening error: [" + std::to_string(EMSGSIZE) + "]"), std::string::npos);
}

TEST_F(LcdPanel, CloseLeavesNoPanelAndNoFrame) {
    // The test closes the display itself and TearDown closes it again. After the close the
    // framebuffer is freed, its length is 0, and panel calls return -1.
    display_close();
    EXPECT_EQ(panel_current(), nullptr);
    EXPECT_EQ(panel_display_on(true), -1);
    EXPECT_EQ(framebuffer.pixels, nullptr);
    EXPECT_EQ(framebuffer.length, 0);
    // The device was closed: it opens again.
    display_init();
    EXPECT_NE(panel_current(), nullptr);
}

// Every start-up failure is fatal to the process, so each case runs in a child. The test expects
// the child not to exit normally, the fatal line on standard output, exactly the given text on
// standard error, and no "spi_open() done".
TEST(LcdPanelStartUp, EachFailedStepStopsWithItsMessage) {
    struct Case {
        // A first field of -1 or -2 makes GPIO set-up fail at opening /dev/gpiomem or at mmap, the
        // flag makes the device open fail, and the third field names the SPI configuration step
        // that fails; SPI_CONFIG_DONE appears in the cases that fail elsewhere.
        SimLcdBusFaults faults;
        const char* fatal;
        const char* stderr_line;
    } cases[] = {
        {{-1, false, SPI_CONFIG_DONE}, "LCD gpio init failed", "failed to open /dev/gpiomem\n"},
        {{-2, false, SPI_CONFIG_DONE}, "LCD gpio init failed", "Bad, mmap failed\n"},
        {{0, true, SPI_CONFIG_DONE}, "can't open device", ""},
        {{0, false, SPI_SET_MODE}, "can't set spi mode", ""},
        {{0, false, SPI_GET_MODE}, "can't get spi mode", ""},
        {{0, false, SPI_SET_BITS}, "can't set bits per word", ""},
        {{0, false, SPI_GET_BITS}, "can't get bits per word", ""},
        {{0, false, SPI_SET_SPEED}, "can't set max speed hz", ""},
        {{0, false, SPI_GET_SPEED}, "can't get max speed hz", ""},
    };
    for (const Case& c : cases) {
        const ChildResult r = run_in_child([&] {
            sim_lcd_bus_power_on();
            sim_lcd_bus_set_faults(c.faults);
            display_init();
            return 0;
        });
        EXPECT_FALSE(r.exited) << c.fatal;
        EXPECT_NE(r.out.find(std::string("[ORVO FATAL]: ") + c.fatal + "\n"), std::string::npos) << r.out;
        // An empty expected string means nothing at all was written to standard error.
        EXPECT_EQ(r.err, c.stderr_line) << c.fatal;
        // Nothing reached the panel before the failure.
        EXPECT_EQ(r.out.find("spi_open() done"), std::string::npos) << c.fatal;
    }
}

}  // namespace
