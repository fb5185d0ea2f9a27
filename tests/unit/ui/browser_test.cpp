// The preset and sample browser as the player reads it: the window of rows around the selection, the
// active preset's colour, the short names, the empty-list hint, the redraw rule, the scroll bar after the
// list shrank, and the encoder's gestures on both tabs.
#include "ui/browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_fixture.h"

namespace {

constexpr int THUMB = 0x7F;

class Browser : public UiScreens {
  protected:
    // count presets p00 .. (and as many IRs i00 .. with the sample tab's folder "internal/irs").
    void presets(int count) {
        for (int i = 0; i < count; ++i) {
            char name[64];
            snprintf(name, sizeof name, "/media/internal/p%02d.prst", i);
            put_file(name, "[preset]\ndry=0.5\n");
        }
        rebuild_lists();
    }
    void irs(int count) {
        for (int i = 0; i < count; ++i) {
            char name[64];
            snprintf(name, sizeof name, "/media/internal/irs/i%02d.wav", i);
            put_file(name, "");
        }
        rebuild_lists();
    }
    // The texts of the list rows, top to bottom (y = 24 .. 120).
    static std::vector<std::string> list_rows() {
        std::vector<std::string> out;
        for (const ScreenTextRow& r : rows())
            if (r.y >= 24 && r.y <= 120 && (r.y - 24) % 8 == 0 && r.x < 120) out.push_back(r.text);
        return out;
    }
    // Top row of the solid thumb at x = 120 on the track, or -1.
    static int thumb_y() {
        for (int y = 28; y + 8 <= 128; ++y) {
            bool solid = true;
            for (int r = 0; r < 8 && solid; ++r)
                for (int c = 0; c < 8 && solid; ++c)
                    solid = pixel(120 + c, y + r) == COLOUR_WHITE;
            if (solid) return y;
        }
        return -1;
    }
};

std::vector<std::string> names(const char* prefix, int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) {
        char n[16];
        snprintf(n, sizeof n, "%s%02d", prefix, i);
        out.push_back(n);
    }
    return out;
}

TEST_F(Browser, TheWindowFollowsTheSelectionOnBothTabs) {
    struct Case {
        int count, selected, first, last;
    } cases[] = {
        {20, 10, 4, 16}, {20, 18, 8, 19}, {5, 3, 0, 4}, {20, 0, 0, 12}, {20, 19, 8, 19}, {13, 12, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " entries, selection " << c.selected);
        remove_tree(root);
        ASSERT_EQ(sim_set_root(root), 0);
        presets(c.count);
        irs(c.count);

        browser_presets = true;
        select_preset(c.selected);
        ASSERT_TRUE(browser_draw(true));
        EXPECT_EQ(list_rows(), names("P", c.first, c.last));
        EXPECT_EQ(line_at(0), "SAMPLE  PRESET");
        EXPECT_EQ(line_at(10), "PINTERNAL");

        browser_presets = false;
        preset_params.slot[SLOT_A].ir_index.store(c.selected);
        ASSERT_TRUE(browser_draw(true));
        EXPECT_EQ(list_rows(), names("I", c.first, c.last));
        EXPECT_EQ(line_at(10), "AINTERNAL/IRS");
        // The selected row is inverted; the thumb stands at the selection's share of the track.
        const std::vector<ScreenTextRow> all = rows();
        const ScreenTextRow* selected = row_at(all, 24 + 8 * (c.selected - c.first));
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->glyphs[0].fg, 0);
        EXPECT_EQ(thumb_y(), 28 + static_cast<int>(static_cast<float>(c.selected) / c.count * 13 * 6.6f));
    }
}

TEST_F(Browser, TheActivePresetIsRedWhereverTheCursorIs) {
    presets(8);
    ASSERT_EQ(load_new_preset("/media/internal/p02.prst"), 1);
    browser_presets = true;
    select_preset(5);
    browser_draw(true);
    const std::vector<ScreenTextRow> all = rows();
    for (int i = 0; i < 8; ++i) {
        const ScreenTextRow* r = row_at(all, 24 + 8 * i);
        ASSERT_NE(r, nullptr) << i;
        const uint16_t ink = i == 5 ? r->glyphs[0].bg : r->glyphs[0].fg;  // the selected row is inverted
        EXPECT_EQ(ink, i == 2 ? COLOUR_SLOT_A : COLOUR_WHITE) << r->text;
    }
}

TEST_F(Browser, ShortNamesFitARowAndTheSelectedRowShowsTheWholeName) {
    struct Case {
        const char* path;
        bool directory;
        const char* short_name;
    } cases[] = {
        {"/media/internal/fifteen_chars_x.wav", false, "fifteen_chars_x"},
        {"/media/internal/sixteen_chars_xy.wav", false, "sixteen_chars_x"},
        {"/media/internal/twenty_characters_xy.wav", false, "twenty_c..rs_xy"},
        {"/media/internal/no_extension", false, "no_extension"},
        {"/media/usb/.usb0/a.b.c.wav", false, "a.b.c"},
        {"/media/internal/fourteen_chars", true,
         "\x80"
         "fourteen_chars"},
        {"/media/internal/fifteen_chars_x", true,
         "\x80"
         "fifteen_chars_"},
        {"/media/internal/sixteen_chars_xy", true,
         "\x80"
         "sixteen_chars_"},
        {"/media/internal/twenty_characters_xy", true,
         "\x80"
         "twenty_c..rs_x"},
    };
    for (const Case& c : cases) {
        char out[BROWSER_SHORT_NAME + 1];
        browser_short_name(c.path, c.directory, out);
        EXPECT_STREQ(out, c.short_name) << c.path;
    }
    char folder[PATH_BYTES];
    browser_folder_text("/media/usb/.usb0/irs/halls/big.wav", folder);
    EXPECT_STREQ(folder, "usb0/irs/halls");
    browser_folder_text("/media/internal/hall.wav", folder);
    EXPECT_STREQ(folder, "internal");

    // On the screen: the twenty-character name scrolls on the selected row only.
    put_file("/media/internal/twenty_characters_xy.prst", "[preset]\n");
    put_file("/media/internal/zz.prst", "[preset]\n");
    rebuild_lists();
    browser_presets = true;
    select_preset(1);
    browser_draw(true);
    EXPECT_EQ(list_rows(), (std::vector<std::string>{"TWENTY_C..RS_XY", "ZZ"}));
    select_preset(0);
    text_animating = false;
    browser_draw(false);
    EXPECT_TRUE(text_animating) << "the selected long name is a marquee";
    EXPECT_EQ(list_rows()[0].substr(0, 14), "TWENTY_CHARACT");
}

TEST_F(Browser, WithoutPresetsThePresetTabShowsHowToStoreOneAndAPushOnlyLeaves) {
    irs(2);
    browser_presets = true;
    ASSERT_TRUE(browser_draw(true));
    // The divider shares two pixel rows with the folder line above it: only its part beyond "INTERNAL" can
    // be told apart.
    const std::vector<std::string> expected = {
        "SAMPLE  PRESET", "PINTERNAL",    "------",       "NO PRESETS",
        "FOUND",          "HOLD SHIFT +", "FOOTSWITCH B", "TO STORE ONE",
    };
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(thumb_y(), 28);

    screen_change(SCREEN_PRESET_BROWSER);
    const uint32_t loads = patch_loads.load();
    encoder_pressed(false);
    encoder_released(false);
    EXPECT_EQ(screen_id.load(), SCREEN_MAIN);
    EXPECT_EQ(patch_loads.load(), loads);
    EXPECT_FALSE(preset_loaded);
}

TEST_F(Browser, DrawsOnlyWhenSomethingShownChanged) {
    presets(3);
    irs(3);
    EXPECT_TRUE(browser_draw(false)) << "the first call draws";
    EXPECT_FALSE(browser_draw(false));
    select_ir_step(1);
    EXPECT_TRUE(browser_draw(false)) << "the slot's file moved";
    EXPECT_FALSE(browser_draw(false));
    browser_tab_markers(true);
    EXPECT_TRUE(browser_draw(false)) << "the markers came";
    EXPECT_EQ(line_at(0), "SAMPLE >PRESET<");
    EXPECT_FALSE(browser_draw(false));
    browser_tab_markers(false);
    browser_toggle_tab();
    EXPECT_TRUE(browser_draw(false)) << "the tab changed";
    EXPECT_FALSE(browser_draw(false));
    select_ir_step(1);
    EXPECT_TRUE(browser_draw(false)) << "the preset cursor moved";
    EXPECT_TRUE(browser_draw(true));
}

// A stick pulled under the browser: the slot's file is past the end of the shorter list. The thumb would
// land past the track and off the frame; the last entry is shown selected instead.
TEST_F(Browser, ASelectionPastTheShrunkListStaysOnTheFrame) {
    irs(16);
    preset_params.slot[SLOT_A].ir_index.store(15);
    for (int i = 13; i < 16; ++i) {
        char name[64];
        snprintf(name, sizeof name, "irs/i%02d.wav", i);
        ASSERT_EQ(remove(host_path(std::string("/media/internal/") + name).c_str()), 0);
    }
    rebuild_lists();
    ASSERT_EQ(num_ir_files.load(), 13);
    ASSERT_TRUE(browser_draw(true));
    EXPECT_EQ(list_rows(), names("I", 1, 12));
    EXPECT_EQ(thumb_y(), 28 + static_cast<int>(12.0f / 13 * 13 * 6.6f));
    // Below the track only the down arrow: nothing of a thumb.
    constexpr uint8_t DOWN_ARROW[8] = {0x00, 0x08, 0x08, 0x08, 0x08, 0x2A, 0x1C, 0x08};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(pixel(120 + c, 120 + r), DOWN_ARROW[r] & (0x80 >> c) ? COLOUR_WHITE : 0)
                << c << "," << r;
    EXPECT_EQ(preset_params.slot[SLOT_A].ir_index.load(), 15) << "drawing never changes the slot's file";

    // The preset cursor is the browser's own: a rebuild that took its file away leaves it on the list.
    presets(4);
    browser_presets = true;
    select_preset(3);
    ASSERT_EQ(remove(host_path("/media/internal/p03.prst").c_str()), 0);
    rebuild_lists();
    browser_draw(true);
    EXPECT_EQ(preset_index, 0) << "back on the list";
}

TEST_F(Browser, TurnsMoveTheTabsSelectionAndFolderStepsOnlyTheSamples) {
    put_file("/media/internal/a.wav", "");
    put_file("/media/internal/b.wav", "");
    put_file("/media/internal/rooms/c.wav", "");
    put_file("/media/internal/rooms/d.wav", "");
    presets(3);
    screen_change(SCREEN_PRESET_BROWSER);
    SlotParams& a = preset_params.slot[SLOT_A];

    encoder_turn(1);
    EXPECT_EQ(a.ir_index.load(), 1);
    encoder_turn(10);
    EXPECT_EQ(a.ir_index.load(), 3) << "clamped to the list";
    panel_shift.store(1);
    encoder_turn(-1);
    EXPECT_EQ(a.ir_index.load(), 1) << "shift: to the previous folder";
    encoder_turn(1);
    EXPECT_EQ(a.ir_index.load(), 2) << "shift: the first file of the next folder";

    browser_presets = true;
    select_preset(0);
    encoder_turn(1);
    EXPECT_EQ(preset_index, 0) << "no folder steps among presets";
    panel_shift.store(0);
    encoder_turn(1);
    EXPECT_EQ(preset_index, 1);
    encoder_turn(-5);
    EXPECT_EQ(preset_index, 0);
    encoder_turn(7);
    EXPECT_EQ(preset_index, 2);
    EXPECT_EQ(a.ir_index.load(), 2) << "the preset tab leaves the slot's file alone";
}

// A push held for the hold's frames marks the other tab and then switches to it; the release does nothing
// more. A short push on the preset tab loads the selected preset; shift + push on the sample tab goes back
// with the slot's earlier file.
TEST_F(Browser, PushesLoadLeaveOrSwitchTheTab) {
    presets(3);
    irs(3);
    preset_params.slot[SLOT_A].ir_index.store(1);
    encoder_turn(1);  // opens the browser from the main screen
    ASSERT_EQ(screen_id.load(), SCREEN_PRESET_BROWSER);
    browser_draw(true);

    encoder_pressed(false);
    int frames = 0;
    for (; frames < 5; ++frames)
        actions_frame();
    EXPECT_FALSE(browser_switch_pending);
    for (; frames < 15; ++frames)
        actions_frame();
    EXPECT_TRUE(browser_switch_pending);
    EXPECT_TRUE(browser_draw(false));
    EXPECT_EQ(line_at(0), "SAMPLE >PRESET<");
    for (; frames < BROWSER_HOLD_FRAMES - 1; ++frames)
        actions_frame();
    EXPECT_FALSE(browser_presets);
    actions_frame();
    EXPECT_TRUE(browser_presets);
    EXPECT_FALSE(browser_switch_pending);
    encoder_released(false);
    EXPECT_EQ(screen_id.load(), SCREEN_PRESET_BROWSER) << "the release after a hold stays";
    EXPECT_TRUE(browser_draw(false));
    EXPECT_EQ(line_at(0), "SAMPLE  PRESET");

    encoder_turn(2);
    encoder_pressed(false);
    actions_frame();
    encoder_released(false);
    EXPECT_EQ(screen_id.load(), SCREEN_MAIN);
    EXPECT_TRUE(preset_loaded);
    EXPECT_STREQ(active_preset_path(), "/media/internal/p02.prst");

    // Back on the sample tab (the tab persists, so hold again), a turn, then shift + push cancels.
    browser_presets = false;
    preset_params.slot[SLOT_A].ir_index.store(1);
    encoder_turn(1);
    encoder_turn(1);
    EXPECT_EQ(preset_params.slot[SLOT_A].ir_index.load(), 2);
    encoder_pressed(true);
    EXPECT_EQ(screen_id.load(), SCREEN_MAIN);
    EXPECT_EQ(preset_params.slot[SLOT_A].ir_index.load(), 1);
}

}  // namespace
