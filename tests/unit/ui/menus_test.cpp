// The settings menus as the player meets them: where the cursor lands, what the screen says, every row
// reaching the setting or patch value it names, the two questions, and the faults of the cursor's steps,
// of edit mode across menus, of deleting and of the MIDI take-over.
#include "ui/menus.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "ui/message_box.h"
#include "ui_fixture.h"

namespace {

class Menus : public UiScreens {
  protected:
    void SetUp() override {
        UiScreens::SetUp();
        put_file("/media/internal/hall.wav", "");
        put_file("/media/internal/a.prst", "[preset]\nmidi=0\n[preset_a]\nsample=/media/internal/hall.wav\n");
        put_file("/media/internal/b.prst", "[preset]\nmidi=0\n");
        rebuild_lists();
    }
    // Shows menu, as the main loop does for its screen, with the cursor on its first row.
    static void open(int menu) {
        menu_draw(true, menu);
        menu_reset();
        menu_draw(true, menu);
    }
    static void turns(const std::vector<int>& steps) {
        for (int s : steps)
            menu_turn(s);
    }
    static const MenuItem& row() { return MENU_TABLES[menu_current()].items[menu_cursor()]; }
    // Turns down until the cursor is on the row with this label.
    static void go_to(const char* label) {
        menu_reset();
        for (int i = 0; i < 20 && strcmp(row().label, label) != 0; ++i)
            menu_turn(1);
        ASSERT_STREQ(row().label, label);
    }
    static std::string draw_and_read(int menu) {
        menu_draw(true, menu);
        return screen_text_join(rows());
    }
};

TEST_F(Menus, EachStepIsClampedAndPassesOverSpacersAndRowsThatNeedAPreset) {
    struct Case {
        int menu;
        bool preset;
        std::vector<int> steps;
        int cursor;
    } cases[] = {
        {MENU_TOP, false, {1}, 1},          // the next row
        {MENU_TOP, false, {1, 1}, 3},       // over the spacer
        {MENU_TOP, false, {2}, 4},          // a step of two onto a spacer: two more
        {MENU_TOP, false, {1, 4}, 8},       // a spacer at 5, then past the last row: clamped to it
        {MENU_TOP, false, {100}, 8},        // clamped to the last row
        {MENU_TOP, false, {100, -1}, 7},    // up from the pinned row
        {MENU_TOP, false, {4, -1}, 3},      // up to the row before
        {MENU_TOP, false, {-1}, 0},         // clamped to the first row
        {MENU_GLOBAL, false, {3, 1}, 5},    // over the spacer after REC MODE
        {MENU_GLOBAL, false, {7, 1}, 9},    // over the spacer after USB IR FIRST
        {MENU_GLOBAL, false, {11, -3}, 5},  // onto a spacer going up: three more
        {MENU_PRESET, false, {4, 1}, 10},   // past the preset's own rows to EXIT
        {MENU_PRESET, false, {10, -1}, 4},  // and back
        {MENU_PRESET, false, {3, 3}, 10},   // two greyed rows, then clamped
        {MENU_PRESET, true, {4, 1}, 6},     // with a preset: onto MIDI
        {MENU_PRESET, true, {10, -1}, 9},   // DELETE PRESET
        {MENU_PRESET, true, {6, 1}, 8},     // over the spacer to RENAME PRESET
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "menu " << c.menu << " preset " << c.preset << " case cursor " << c.cursor);
        preset_loaded = false;
        set_active_preset("");
        if (c.preset) {
            ASSERT_EQ(load_new_preset("/media/internal/a.prst"), 1);
        }
        open(c.menu);
        turns(c.steps);
        EXPECT_EQ(menu_cursor(), c.cursor);
    }
}

TEST_F(Menus, TheScreensSayWhatTheTablesHold) {
    EXPECT_EQ(draw_and_read(MENU_TOP),
              "3.2.0 | GLOBAL SETTINGS | PRESET SETTINGS | EQUALIZER A | EQUALIZER B | REVERSE IR A OFF | "
              "REVERSE IR B OFF | EXIT");
    open(MENU_GLOBAL);
    EXPECT_EQ(
        draw_and_read(MENU_GLOBAL),
        "GLOBAL SETTINGS | DIRECT SHIFT ON | AUTO EXIT ON | PICKUPS OFF | REC MODE SHIFT | SCREENSAVER 30S | "
        "WAVE CONTRAST 1 | USB IR FIRST OFF | MIDI CHANNEL ALL | MIDI MONITOR | SAVE AND EXIT");
    EXPECT_EQ(rows()[1].glyphs[0].fg, 0) << "the cursor's row is inverted";

    // Edit mode: a list shows all its options across the row, a long list its option behind a bar.
    go_to("REC MODE");
    menu_push();
    menu_draw(false, MENU_GLOBAL);
    EXPECT_EQ(line_at(40), ">SHIFT DBL TAP");
    menu_turn(1);
    menu_draw(false, MENU_GLOBAL);
    EXPECT_EQ(line_at(40), "SHIFT>DBL TAP");
    menu_push();
    go_to("WAVE CONTRAST");
    menu_push();
    menu_turn(2);
    menu_draw(false, MENU_GLOBAL);
    EXPECT_EQ(line_at(60), "WAVE CONTRAST>3");
    EXPECT_EQ(pixel(13 * 8 + 7, 60), COLOUR_WHITE) << "the cursor bar";
    menu_push();

    // Without a preset the preset menu says so, and greys what needs one.
    open(MENU_PRESET);
    const std::vector<ScreenTextRow> r = rows();
    ASSERT_NE(row_at(r, 10), nullptr);
    EXPECT_EQ(row_at(r, 10)->text.substr(0, 14), ">NO PRESET ACT");
    for (int y : {66, 78, 86}) {
        ASSERT_NE(row_at(r, y), nullptr) << y;
        EXPECT_EQ(row_at(r, y)->glyphs[0].fg, COLOUR_GREY) << row_at(r, y)->text;
    }
    EXPECT_EQ(row_at(r, 26)->text, "DRY MODE MIX");
    EXPECT_EQ(row_at(r, 34)->glyphs[0].fg, COLOUR_WHITE);
    ASSERT_EQ(load_new_preset("/media/internal/a.prst"), 1);
    open(MENU_PRESET);
    EXPECT_EQ(line_at(10), ">A");
    EXPECT_EQ(line_at(66), "MIDI OFF");
    EXPECT_EQ(rows().back().text, "EXIT");
}

// Each row, pushed (and turned one option on), changes the one value it names.
TEST_F(Menus, EveryRowReachesItsOwner) {
    ASSERT_EQ(load_new_preset("/media/internal/a.prst"), 1);
    struct Case {
        int menu;
        const char* label;
        std::atomic<int>* value;
        int before, after;
    } cases[] = {
        {MENU_GLOBAL, "DIRECT SHIFT", &system_settings.direct_shift, 1, 0},
        {MENU_GLOBAL, "AUTO EXIT", &system_settings.auto_exit, 1, 0},
        {MENU_GLOBAL, "PICKUPS", &system_settings.pickups, 0, 1},
        {MENU_GLOBAL, "REC MODE", &system_settings.rec_mode, 0, 1},
        {MENU_GLOBAL, "SCREENSAVER", &system_settings.saver, 1, 2},
        {MENU_GLOBAL, "WAVE CONTRAST", &system_settings.contrast, 0, 1},
        {MENU_GLOBAL, "USB IR FIRST", &system_settings.reverse_int_ext_order, 0, 1},
        {MENU_GLOBAL, "MIDI CHANNEL", &system_settings.midi_chan, 0, 1},
        {MENU_PRESET, "DRY MODE", &preset_params.dry_mode, 0, 1},
        {MENU_PRESET, "GATE THRESH", &preset_params.threshold, 0, 1},
        {MENU_PRESET, "EXP MAP", &preset_params.exp_map, 0, 1},
        {MENU_PRESET, "EXP CONTROL", &preset_params.exp_dest, 0, 1},
        {MENU_PRESET, "MIDI", &preset_params.midi, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open(c.menu);
        go_to(c.label);
        ASSERT_EQ(c.value->load(), c.before);
        menu_push();
        if (row().kind != MENU_BOOL) {
            EXPECT_TRUE(menu_edit_mode());
            menu_turn(1);
            menu_push();
            EXPECT_FALSE(menu_edit_mode());
        }
        EXPECT_EQ(c.value->load(), c.after);
    }
    // The threshold's option 1 reads -80 dB; "MIDI" option 1 is program 0.
    open(MENU_PRESET);
    EXPECT_EQ(line_at(34), "GATE THRESH -80");
    EXPECT_EQ(line_at(66), "MIDI PC 0");

    // The reverse rows set their slot's request, which the compute thread follows.
    open(MENU_TOP);
    go_to("REVERSE IR B");
    menu_push();
    EXPECT_EQ(preset_params.slot[SLOT_B].reverse.load(), 1);
    EXPECT_EQ(preset_params.slot[SLOT_A].reverse.load(), 0);
    menu_draw(false, MENU_TOP);
    EXPECT_EQ(line_at(64), "REVERSE IR B ON");
}

// Shift, the expression pedal's modulation and the waveforms are other owners' state: the menu asks.
TEST_F(Menus, RowsAskTheOwnersOfWhatTheyChange) {
    drain_requests();
    open(MENU_GLOBAL);
    go_to("DIRECT SHIFT");
    menu_push();  // off: shift is a toggle from now on, nothing to clear
    EXPECT_TRUE(drain_requests().empty());
    menu_push();  // on again: a toggled shift must go
    std::vector<PanelRequest> r = drain_requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, PANEL_CLEAR_SHIFT);

    ASSERT_EQ(load_new_preset("/media/internal/a.prst"), 1);
    open(MENU_PRESET);
    go_to("EXP CONTROL");
    menu_push();
    menu_turn(2);
    EXPECT_TRUE(drain_requests().empty()) << "only leaving edit mode resets the modulation";
    menu_push();
    r = drain_requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, PANEL_RESET_MODULATION);
}

TEST_F(Menus, ShiftEditsTenOptionsAStepAndStopsAtTheLastNote) {
    ASSERT_EQ(load_new_preset("/media/internal/a.prst"), 1);
    open(MENU_PRESET);
    go_to("MIDI");
    menu_push();
    panel_shift.store(1);
    menu_turn(3);
    EXPECT_EQ(preset_params.midi.load(), 30);
    menu_turn(50);
    EXPECT_EQ(preset_params.midi.load(), 384);
    menu_draw(false, MENU_PRESET);
    EXPECT_EQ(line_at(66), "MIDI>NOTE G 9");
    menu_turn(-1);
    EXPECT_EQ(preset_params.midi.load(), 374);
    panel_shift.store(0);
    menu_turn(-400);
    EXPECT_EQ(preset_params.midi.load(), 0);
}

TEST_F(Menus, USBIRFirstRebuildsTheListInItsNewOrderAndTheSlotsKeepTheirFiles) {
    put_file("/media/usb/.usb0/stick.wav", "");
    rebuild_lists();
    ASSERT_STREQ(ir_files[0], "/media/internal/hall.wav");
    preset_params.slot[SLOT_A].ir_index.store(1);
    preset_params.slot[SLOT_B].ir_index.store(0);
    open(MENU_GLOBAL);
    go_to("USB IR FIRST");
    menu_push();
    EXPECT_EQ(system_settings.reverse_int_ext_order.load(), 1);
    EXPECT_STREQ(ir_files[0], "/media/usb/.usb0/stick.wav") << "the list was rebuilt with the old value";
    EXPECT_STREQ(ir_files[preset_params.slot[SLOT_A].ir_index.load()], "/media/usb/.usb0/stick.wav");
    EXPECT_STREQ(ir_files[preset_params.slot[SLOT_B].ir_index.load()], "/media/internal/hall.wav");
}

TEST_F(Menus, ExitsGoBackALevelAndOnlyTheGlobalMenuStores) {
    screen_change(SCREEN_MENU);
    open(MENU_TOP);
    go_to("PRESET SETTINGS");
    menu_push();
    ASSERT_EQ(screen_id.load(), SCREEN_PRESET_SETTINGS);
    menu_draw(true, MENU_PRESET);
    menu_turn(20);
    menu_push();
    EXPECT_EQ(screen_id.load(), SCREEN_MENU);
    EXPECT_FALSE(file_exists(SETTINGS_FILE)) << "the preset menu's exit stores nothing";
    menu_draw(true, MENU_TOP);
    EXPECT_EQ(menu_cursor(), 1) << "back on PRESET SETTINGS";
    EXPECT_EQ(rows()[2].glyphs[0].fg, 0);

    menu_turn(-1);
    menu_push();
    ASSERT_EQ(screen_id.load(), SCREEN_GLOBAL_SETTINGS);
    menu_draw(true, MENU_GLOBAL);
    go_to("AUTO EXIT");
    menu_push();
    menu_turn(20);
    menu_push();
    EXPECT_EQ(screen_id.load(), SCREEN_MENU);
    EXPECT_NE(file_text(SETTINGS_FILE).find("auto_exit=0"), std::string::npos) << file_text(SETTINGS_FILE);
    menu_draw(true, MENU_TOP);
    EXPECT_EQ(menu_cursor(), 0);
    menu_turn(20);
    menu_push();
    EXPECT_EQ(screen_id.load(), SCREEN_MAIN);
}

// Editing a row of the preset menu, then shift + push out to the main screen and shift + push back in:
// the top menu opens with nothing in edit mode, and a turn moves the cursor.
TEST_F(Menus, EditModeEndsWhenTheMenuChanges) {
    screen_change(SCREEN_PRESET_SETTINGS);
    open(MENU_PRESET);
    menu_push();
    ASSERT_TRUE(menu_edit_mode());
    encoder_pressed(true);
    ASSERT_EQ(screen_id.load(), SCREEN_MAIN);
    encoder_pressed(true);
    ASSERT_EQ(screen_id.load(), SCREEN_MENU);
    menu_draw(true, MENU_TOP);
    EXPECT_FALSE(menu_edit_mode());
    EXPECT_EQ(menu_cursor(), 1) << "coming from the preset menu";
    encoder_turn(1);
    EXPECT_EQ(menu_cursor(), 3);
    EXPECT_EQ(preset_params.dry_mode.load(), 0);
}

// The browser's cursor stands on b after browsing; the header and the question are about a, and a goes.
TEST_F(Menus, DeleteRemovesTheActivePresetNotTheBrowsersSelection) {
    ASSERT_EQ(load_new_preset("/media/internal/a.prst"), 1);
    select_preset(find_listed_preset("/media/internal/b.prst"));
    screen_change(SCREEN_PRESET_SETTINGS);
    open(MENU_PRESET);
    go_to("DELETE PRESET");

    menu_push();
    EXPECT_EQ(menu_confirm(), MENU_CONFIRM_DELETE_NO);
    menu_draw(false, MENU_PRESET);
    EXPECT_EQ(line_at(48), "ARE YOU SURE?");
    EXPECT_EQ(line_at(64), "NO     YES");
    menu_push();  // "NO"
    EXPECT_TRUE(file_exists("/media/internal/a.prst"));
    EXPECT_EQ(screen_id.load(), SCREEN_PRESET_SETTINGS);

    menu_push();
    menu_turn(1);
    menu_draw(false, MENU_PRESET);
    const std::vector<ScreenTextRow> shown = rows();
    const ScreenTextRow* answers = row_at(shown, 64);
    ASSERT_NE(answers, nullptr);
    EXPECT_EQ(answers->glyphs.back().fg, 0) << "YES is selected";
    menu_push();
    EXPECT_FALSE(file_exists("/media/internal/a.prst"));
    EXPECT_TRUE(file_exists("/media/internal/b.prst"));
    EXPECT_FALSE(preset_loaded);
    EXPECT_EQ(screen_id.load(), SCREEN_MAIN);
    EXPECT_TRUE(message_is_visible());
    // The lists' lock is free: the operations that swap the lists took it and gave it back.
    ASSERT_EQ(pthread_mutex_trylock(&preset_names_mutex), 0);
    pthread_mutex_unlock(&preset_names_mutex);

    // Nothing active now: the row is greyed and a push there asks nothing.
    screen_change(SCREEN_PRESET_SETTINGS);
    menu_draw(true, MENU_PRESET);
    menu_push();
    EXPECT_EQ(menu_confirm(), MENU_CONFIRM_NONE);
}

// Stale rows past the end of the list still name d, which has left the list and holds the number too. The
// question is about the listed c only, and "YES" rewrites c alone.
TEST_F(Menus, MidiTakeOverConcernsListedPresetsOnly) {
    put_file("/media/internal/c.prst", "[preset]\nmidi=6\n");
    put_file("/media/internal/d.prst", "[preset]\nmidi=6\n");
    rebuild_lists();
    ASSERT_EQ(remove(host_path("/media/internal/d.prst").c_str()), 0);
    rebuild_lists();
    rebuild_lists();
    ASSERT_EQ(num_presets.load(), 3);
    ASSERT_STREQ(preset_names[3], "/media/internal/d.prst") << "the fixture needs a stale row";
    put_file("/media/internal/d.prst", "[preset]\nmidi=6\n");  // back, but not listed yet

    ASSERT_EQ(load_new_preset("/media/internal/b.prst"), 1);
    open(MENU_PRESET);
    go_to("MIDI");
    struct Case {
        const char* name;
        int answer_turn;  // 0 "NO", 1 "YES"
        int patch_midi;
        const char* c_file;
    } cases[] = {
        {"no", 0, 0, "midi=6"},
        {"yes", 1, 6, "midi=0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        menu_push();
        menu_turn(6);  // "PC 5", code 6
        menu_draw(false, MENU_PRESET);
        EXPECT_EQ(line_at(66), "MIDI>PC 5");
        EXPECT_EQ(row_at(rows(), 66)->glyphs.back().bg, COLOUR_SLOT_A) << "another preset has it";
        menu_push();
        ASSERT_EQ(menu_confirm(), MENU_CONFIRM_MIDI_NO);
        menu_draw(false, MENU_PRESET);
        EXPECT_NE(screen_text_join(rows()).find("OVERWRITE?"), std::string::npos);
        menu_turn(k.answer_turn);
        menu_push();
        EXPECT_EQ(menu_confirm(), MENU_CONFIRM_NONE);
        EXPECT_EQ(preset_params.midi.load(), k.patch_midi);
        EXPECT_NE(file_text("/media/internal/c.prst").find(k.c_file), std::string::npos);
        EXPECT_NE(file_text("/media/internal/d.prst").find("midi=6"), std::string::npos)
            << "a file that is not listed was rewritten";
        preset_params.midi.store(0);
    }
}

}  // namespace
