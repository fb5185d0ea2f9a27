// The main screen's pixels and decisions: the waveform bands, the envelope, the file name, when a frame
// counts as changed, the indicator hold, the pickup marker and the message box.
#include "ui/main_screen.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "convolution/conv_system.h"
#include "display/font.h"
#include "display/framebuffer.h"
#include "display/gfx.h"
#include "display/text.h"
#include "model/patch.h"
#include "model/settings.h"
#include "model/slot_view.h"
#include "panel/controls.h"
#include "storage/file_lists.h"
#include "ui/message_box.h"
#include "ui/screensaver.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

uint16_t at(int x, int y) {
    return gfx_pixels()[y * gfx_width() + x];
}

std::vector<uint16_t> frame_copy() {
    return std::vector<uint16_t>(gfx_pixels(), gfx_pixels() + gfx_width() * gfx_height());
}

int count_in(int x0, int y0, int x1, int y1, uint16_t colour) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += at(x, y) == colour;
    return n;
}

// Rows of column x drawn in colour, top first.
std::vector<int> rows_in(int x, uint16_t colour) {
    std::vector<int> rows;
    for (int y = 0; y < gfx_height(); ++y)
        if (at(x, y) == colour) rows.push_back(y);
    return rows;
}

class MainScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(framebuffer_create(128, 128), 0);
        gfx_set_font(FONT_8X8);
        gfx_palette_reset();
        settings_reset();
        saver_reset();
        main_screen_reset();
        active_slot.store(SLOT_A, RELAXED);
        view().channels.store(0, RELAXED);
        output_clip.store(0, RELAXED);
        controls_reset();
        limiter_active.store(0, RELAXED);
        char text[STATUS_TEXT_BYTES];
        while (status_pop(text, sizeof text)) {
        }
        saved_count = num_ir_files.load(RELAXED);
        saved_index = slot().params->ir_index.load(RELAXED);
    }
    void TearDown() override {
        ConvSystem& s = slot();
        view().channels.store(0, RELAXED);
        s.set_frame_count(0);
        view().wave_changed.store(0, RELAXED);
        s.params->ir_index.store(saved_index, RELAXED);
        s.params->release.store(1.0f, RELAXED);
        num_ir_files.store(saved_count, RELAXED);
        output_clip.store(0, RELAXED);
        controls_reset();
        controls_set_pickups(false);
        framebuffer_destroy();
    }
    static ConvSystem& slot() { return conv_system_a; }
    static SlotView& view() { return slot_views[SLOT_A]; }
    // A stereo sample of n frames whose peaks rise linearly to 1.
    void load_rising(int n) {
        ConvSystem& s = slot();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                s.source_buffers[c][i] = static_cast<float>(i + 1) / static_cast<float>(n);
        view().channels.store(2, RELAXED);
        view().peak_ratio[0] = view().peak_ratio[1] = 1.0f;
        s.set_frame_count(n);
    }
    // The frame with nothing pending: the first draw settles the render and its overlays.
    void settle() {
        for (int i = 0; i < 3; ++i)
            main_screen_draw(false);
    }
    int saved_count = 0;
    int saved_index = 0;
};

TEST_F(MainScreen, RisingWaveformSpansItsWholeBandScaledByItsPeakRatio) {
    std::vector<float> samples(128 * 10);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i + 1) / static_cast<float>(samples.size());
    struct Case {
        int channels, band;
        float scale;
        int first_row, last_column_top;
    };
    // Two bands of 64 rows: the last column stands h - 1 = 63 rows from the band's bottom row, the first 1.
    const Case cases[] = {
        {2, 0, 1.0f, 0, 1}, {2, 1, 1.0f, 64, 65}, {4, 3, 1.0f, 96, 97}, {2, 1, 0.5f, 64, 96}};
    for (const Case& c : cases) {
        gfx_clear();
        plot_waveform(samples.data(), static_cast<int>(samples.size()), c.channels, c.band, c.scale, 0x1082);
        const int h = 128 / c.channels;
        const int bottom = c.first_row + h - 1;
        SCOPED_TRACE(testing::Message()
                     << "channels " << c.channels << " band " << c.band << " scale " << c.scale);
        std::vector<int> last = rows_in(127, 0x1082);
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.front(), c.last_column_top);
        EXPECT_EQ(last.back(), bottom);
        EXPECT_EQ(static_cast<int>(last.size()), bottom - c.last_column_top + 1);
        if (c.scale == 1.0f) {
            EXPECT_EQ(rows_in(0, 0x1082), std::vector<int>{bottom});
        }
        // Heights never fall from left to right on a rising sample, and nothing leaves the band.
        size_t previous = 0;
        for (int x = 0; x < 128; ++x) {
            std::vector<int> rows = rows_in(x, 0x1082);
            EXPECT_GE(rows.size(), previous) << "column " << x;
            previous = rows.size();
            if (!rows.empty()) {
                EXPECT_GE(rows.front(), c.first_row);
            }
        }
    }
}

TEST_F(MainScreen, TooShortOrSparseSamplesDrawSafely) {
    const float one[1] = {1.0f};
    plot_waveform(one, 1, 2, 0, 1.0f, 0x1082);
    EXPECT_EQ(frame_copy(), std::vector<uint16_t>(128 * 128, 0));
    // Fewer samples than columns: empty columns count as silence and the drawing stays in its band.
    const float few[5] = {0.1f, 0.9f, 0.3f, 0.0f, 1.0f};
    plot_waveform(few, 5, 2, 0, 1.0f, 0x1082);
    for (int y = 64; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(at(x, y), 0) << x << "," << y;
    int drawn = 0;
    for (int x = 0; x < 128; ++x)
        drawn += !rows_in(x, 0x1082).empty();
    // Five samples reach five columns; the silent one is left out of the range and stays dark.
    EXPECT_EQ(drawn, 4);
}

TEST_F(MainScreen, WaveformGreyFollowsContrastAndACorruptValueFallsBack) {
    EXPECT_EQ(waveform_colour(0), 0x1082);
    EXPECT_EQ(waveform_colour(1), 0x2104);
    EXPECT_EQ(waveform_colour(2), 0x4208);
    EXPECT_EQ(waveform_colour(3), 0x8410);
    EXPECT_EQ(waveform_colour(9), 0x1082);
    EXPECT_EQ(waveform_colour(-1), 0x1082);
}

TEST_F(MainScreen, EnvelopeRampsFromTheStartAndEndsFlatOrInADecayRamp) {
    EnvelopeView v;
    v.seconds = 1.0f;
    v.start = 0.25f;  // column trunc(127 x 0.25) = 31
    v.fade = 0.1f;    // 12 more columns: the ramp tops out at 43
    v.decay = 0.2f;   // ends at trunc(127 x 0.2 + 43) = 68
    for (float release : {1.0f, 0.5f}) {
        gfx_clear();
        v.release = release;
        draw_envelope_overlay(v);
        EXPECT_EQ(at(31, 127), COLOUR_SLOT_A);
        EXPECT_EQ(at(43, 0), COLOUR_SLOT_A);
        EXPECT_EQ(at(30, 127), 0);
        if (release > 0.99f) {
            for (int x = 43; x < 128; ++x)
                ASSERT_EQ(at(x, 0), COLOUR_SLOT_A) << x;
            EXPECT_EQ(at(68, 127), 0);
        } else {
            EXPECT_EQ(at(68, 127), COLOUR_SLOT_A);
            EXPECT_EQ(at(100, 0), 0);
        }
    }
}

TEST_F(MainScreen, FileNameShowsTheFirst32CharactersOnTheLastTwoRows) {
    const char* name = "a_very_long_impulse_response_name_of_a_hall.wav";
    snprintf(ir_files[0], PATH_BYTES, "/media/internal/halls/%s", name);
    num_ir_files.store(1, RELAXED);
    slot().params->ir_index.store(0, RELAXED);
    main_screen_render(SLOT_A);
    const std::vector<uint16_t> rendered = frame_copy();
    gfx_clear();
    gfx_text(std::string(name, 16).c_str(), 0, 112);
    gfx_text(std::string(name + 16, 16).c_str(), 0, 120);
    const std::vector<uint16_t> expected = frame_copy();
    EXPECT_TRUE(std::equal(rendered.begin() + 112 * 128, rendered.end(), expected.begin() + 112 * 128));
    EXPECT_NE(std::count(rendered.begin() + 112 * 128, rendered.end(), COLOUR_WHITE), 0);
    // An index outside the list draws no name instead of reading a stale entry.
    slot().params->ir_index.store(5, RELAXED);
    main_screen_render(SLOT_A);
    EXPECT_EQ(std::count(gfx_pixels(), gfx_pixels() + 128 * 128, COLOUR_WHITE), 0);
}

TEST_F(MainScreen, RenderKeepsTheFrameAndPutsTheLengthOnTheStatusLine) {
    load_rising(48000);  // 1 s
    EXPECT_TRUE(main_screen_draw(false));
    EXPECT_EQ(view().wave_changed.load(), 0);
    EXPECT_STREQ(status_text, "LEN 1.000s");
    settle();
    EXPECT_FALSE(main_screen_draw(false)) << "an unchanged frame must not be flushed";
    EXPECT_FALSE(main_screen_draw(false));
    // Waveform, slot letter and status line are all on the settled frame.
    const std::vector<uint16_t> settled = frame_copy();
    EXPECT_EQ(rows_in(127, 0x1082).size(), 126u);
    EXPECT_NE(count_in(112, 8, 120, 16, COLOUR_SLOT_A), 0);
    EXPECT_NE(count_in(0, 0, 128, 8, COLOUR_WHITE), 0);
    // Forced or with a new status text, the frame is rebuilt from the cache to the same picture.
    gfx_clear();
    EXPECT_TRUE(main_screen_draw(true));
    EXPECT_EQ(frame_copy(), settled);
    status_push("LEN 1.000s");
    status_line_update();
    EXPECT_TRUE(main_screen_draw(false));
    EXPECT_EQ(frame_copy(), settled);
    status_line_update();
    EXPECT_FALSE(status_changed);
    EXPECT_FALSE(main_screen_draw(false));
}

TEST_F(MainScreen, StatusLineTakesTheNewestTextOfTheRing) {
    status_push("FIRST");
    status_push("SECOND");
    status_line_update();
    EXPECT_STREQ(status_text, "SECOND");
    EXPECT_TRUE(status_changed);
    status_line_update();
    EXPECT_STREQ(status_text, "SECOND");
    EXPECT_FALSE(status_changed);
}

TEST_F(MainScreen, ClipIndicatorHoldsThirtyFramesThenTheFrameIsRestored) {
    load_rising(48000);
    settle();
    const std::vector<uint16_t> clean = frame_copy();
    output_clip.store(1, RELAXED);
    EXPECT_TRUE(main_screen_draw(false));
    EXPECT_NE(count_in(120, 8, 128, 16, COLOUR_CLIP), 0);
    output_clip.store(0, RELAXED);
    int frames = 0;
    while (!main_screen_draw(false) && frames < 100)
        ++frames;
    // The hold was 30 when the clip ended; it reaches 0 at the 30th draw after, which restores the frame.
    EXPECT_EQ(frames, 29);
    EXPECT_EQ(frame_copy(), clean);
    EXPECT_FALSE(main_screen_draw(false));
    limiter_active.store(1, RELAXED);
    EXPECT_TRUE(main_screen_draw(false));
    limiter_active.store(0, RELAXED);
    EXPECT_NE(count_in(120, 8, 128, 16, COLOUR_LIMIT), 0);
    EXPECT_EQ(count_in(120, 8, 128, 16, COLOUR_CLIP), 0);
}

// The marker is the controls' own: a pot moved far from where a loaded value waits for it.
TEST_F(MainScreen, PickupMarkerAppearsAndGoesAsAnEvent) {
    load_rising(48000);
    settle();
    const std::vector<uint16_t> clean = frame_copy();
    controls_set_pickups(true);
    SlotParams& p = *slot().params;
    const float pos = p.pos.load();
    p.pos.store(2048.0f / 4095.0f, RELAXED);  // stored at 2048: the marker shows 50 %
    set_pickup_targets(p);
    p.pos.store(pos, RELAXED);
    pot_changed(CTL_POS, 100);
    ASSERT_TRUE(pot_activity().marker);
    ASSERT_EQ(pot_activity().marker_position, 50);
    EXPECT_TRUE(main_screen_draw(false));
    gfx_clear();
    gfx_icon_lock(48, 60);
    gfx_knob(64, 64, 0.5f);
    const std::vector<uint16_t> marker = frame_copy();
    gfx_clear();
    main_screen_draw(true);
    for (int i = 0; i < 128 * 128; ++i)
        if (marker[i] != 0) {
            ASSERT_EQ(gfx_pixels()[i], COLOUR_WHITE) << i;
        }
    EXPECT_FALSE(main_screen_draw(false));
    for (int i = 0; i < CONTROL_TICKS; ++i)
        controls_tick();
    EXPECT_TRUE(main_screen_draw(false));
    EXPECT_EQ(frame_copy(), clean);
}

TEST_F(MainScreen, MessageBoxShowsFor180FramesAndARepeatRestartsIt) {
    show_message("READING USB..");
    EXPECT_TRUE(message_is_visible());
    int drawn = 0;
    while (message_tick()) {
        ++drawn;
        if (drawn == 100) show_message("FILE DELETED.");
        ASSERT_LT(drawn, 1000);
    }
    EXPECT_EQ(drawn, 100 + 180);
    EXPECT_FALSE(message_is_visible());
    // The box: a white frame whose corner (118, 77) stays open, black inside, the text at (14, 60).
    EXPECT_EQ(at(10, 50), COLOUR_WHITE);
    EXPECT_EQ(at(118, 76), COLOUR_WHITE);
    EXPECT_EQ(at(117, 77), COLOUR_WHITE);
    EXPECT_EQ(at(118, 77), 0);
    EXPECT_EQ(at(117, 76), 0);
    std::vector<uint16_t> boxed = frame_copy();
    gfx_clear();
    gfx_fill_rect(10, 50, 118, 77, 0);
    gfx_rect(10, 50, 118, 77, COLOUR_WHITE);
    gfx_text("FILE DELETED.", 14, 60);
    EXPECT_EQ(frame_copy(), boxed);
}

}  // namespace
