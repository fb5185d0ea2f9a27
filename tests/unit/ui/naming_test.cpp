// The naming editor as the player meets it through the encoder: the name it offers, the letters a turn
// gives, the cursor's pushes and cancel, the hold that saves, and the overwrite question, whose answer must
// report what the save did.
#include "ui/naming.h"

#include <gtest/gtest.h>

#include <string>

#include "ui_fixture.h"

namespace {

class Naming : public UiScreens {
  protected:
    void SetUp() override {
        UiScreens::SetUp();
        recording_pending.store(0);
        status_text[0] = '\0';
    }
    void TearDown() override {
        recording_pending.store(0);
        UiScreens::TearDown();
    }
    static void encoder(ActionKind kind, int arg = 0) {
        Action a;
        a.kind = kind;
        a.arg = arg;
        run_ui_action(a);
    }
    static void push(bool shift = false) {
        encoder(ACTION_ENCODER_PUSH, shift);
        encoder(ACTION_ENCODER_RELEASE, shift);
    }
    // The push held until the store hold completes, then released.
    static void hold() {
        encoder(ACTION_ENCODER_PUSH);
        for (int i = 0; i < STORE_HOLD_FRAMES; ++i)
            actions_frame();
        encoder(ACTION_ENCODER_RELEASE);
    }
    // The editor opened in mode and drawn, as the main loop shows it; the letters' row as read.
    static std::string open(int mode) {
        naming_open(mode, false);
        naming_draw(true);
        return line_at(76);
    }
    // Sets the letter under the cursor by turning from where it is.
    static void type(char c) {
        const int target = static_cast<int>(strchr(NAMING_ALPHABET, c) - NAMING_ALPHABET);
        encoder(ACTION_ENCODER_TURN, target - naming_state().chars[naming_state().cursor]);
    }
    // Types name over all twelve letters (spaces after it), leaving the cursor on "CANCEL".
    static void type_name(const char* name) {
        for (size_t i = 0; i < NAMING_LETTERS; ++i) {
            type(i < strlen(name) ? name[i] : ' ');
            push();
        }
    }
};

TEST_F(Naming, OffersTheActivePresetsNameOrTheFirstFreeOne) {
    put_file("/media/internal/preset_0000.prst", "[preset]\n");
    put_file("/media/internal/PRESET_0002.prst", "[preset]\n");
    put_file("/media/internal/audio_0000.wav", "");
    rebuild_lists();
    struct Case {
        int mode;
        const char* header;
        const char* offered;
    } cases[] = {
        {New_Preset, "NAME PRESET:", "PRESET_0001"},
        {Preset_With_Recording, "NAME PRESET:", "PRESET_0001"},
        {Name_Recording, "NAME RECORDING:", "AUDIO_0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(open(c.mode), c.offered);
        EXPECT_EQ(line_at(0), c.header);
        EXPECT_EQ(naming_state().chars[11], NAMING_SPACE);
        naming_leave();
    }

    // A letter the editor cannot type keeps what its position held from the editor's last use (the 'O' of
    // AUDIO_0001), and the name is saved as shown.
    put_file("/media/internal/hall.big.prst", "[preset]\n");
    rebuild_lists();
    ASSERT_EQ(load_new_preset("/media/internal/hall.big.prst"), 1);
    EXPECT_EQ(open(Rename_Preset), "HALLOBIG");
    EXPECT_EQ(line_at(0), "RENAME PRESET:");
    hold();
    EXPECT_STREQ(status_text, "PRESET STORED");
    EXPECT_TRUE(file_exists("/media/internal/hallobig.prst"));
    EXPECT_FALSE(file_exists("/media/internal/hall.big.prst"));
    EXPECT_EQ(screen_id.load(), SCREEN_MAIN);
}

TEST_F(Naming, TurnsWrapRoundTheAlphabetAndTheCursorStopsAtBothEnds) {
    open(New_Preset);
    struct Turn {
        char from;
        int steps;
        char to;
    } turns[] = {{'A', -1, ' '}, {' ', 1, 'A'}, {'Z', 1, '0'}, {'-', 1, ' '}, {'B', -2, ' '}};
    for (const Turn& t : turns) {
        type(t.from);
        encoder(ACTION_ENCODER_TURN, t.steps);
        EXPECT_EQ(NAMING_ALPHABET[naming_state().chars[0]], t.to) << t.from << " turned " << t.steps;
    }
    // A turn while the push is held down changes nothing: the hold may be about to save.
    type('A');
    encoder(ACTION_ENCODER_PUSH);
    encoder(ACTION_ENCODER_TURN, 3);
    EXPECT_EQ(naming_state().chars[0], 0);
    encoder(ACTION_ENCODER_RELEASE, 1);  // shift + push on the first letter stays there
    EXPECT_EQ(naming_state().cursor, 0);

    for (int i = 0; i < NAMING_LETTERS; ++i)
        push();
    EXPECT_EQ(naming_state().cursor, NAMING_CANCEL);
    naming_draw(false);
    EXPECT_EQ(line_at(112), "CANCEL");
    encoder(ACTION_ENCODER_TURN, 1);  // no letter under the cursor
    EXPECT_EQ(naming_state().chars[NAMING_LETTERS - 1], NAMING_SPACE);
    push(true);
    EXPECT_EQ(naming_state().cursor, NAMING_LETTERS - 1);
}

// The thirteenth push cancels: back where the editor came from, with nothing written.
TEST_F(Naming, CancellingReturnsWhereTheEditorWasOpened) {
    put_file("/media/internal/hall.prst", "[preset]\n");
    rebuild_lists();
    ASSERT_EQ(load_new_preset("/media/internal/hall.prst"), 1);
    struct Case {
        int mode;
        int back_to;
    } cases[] = {{New_Preset, SCREEN_MAIN}, {Rename_Preset, SCREEN_PRESET_SETTINGS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        status_text[0] = '\0';
        open(c.mode);
        for (int i = 0; i < NAMING_LETTERS + 1; ++i)
            push();
        EXPECT_EQ(screen_id.load(), c.back_to);
        EXPECT_STREQ(status_text, "SAVE CANCELLED");
    }
    rebuild_lists();
    EXPECT_EQ(num_presets.load(), 1);
}

// The rename row opens the editor with its push still down: that push's release does not move the cursor.
TEST_F(Naming, TheRenameRowsReleaseIsSwallowed) {
    put_file("/media/internal/hall.prst", "[preset]\n");
    rebuild_lists();
    ASSERT_EQ(load_new_preset("/media/internal/hall.prst"), 1);
    screen_change(SCREEN_PRESET_SETTINGS);
    menu_draw(true, MENU_PRESET);
    for (int i = 0; i < 10 && strcmp(MENU_TABLES[MENU_PRESET].items[menu_cursor()].label, "RENAME PRESET");
         ++i)
        menu_turn(1);
    encoder(ACTION_ENCODER_PUSH);
    ASSERT_EQ(screen_id.load(), SCREEN_NAMING);
    encoder(ACTION_ENCODER_RELEASE);
    EXPECT_EQ(naming_state().cursor, 0);
    naming_draw(false);
    EXPECT_EQ(line_at(76), "HALL");
}

// A name that clashes asks first; the push still down is swallowed; "NO" writes nothing; "YES" saves and
// says what the save did, exactly as a hold does: a recording that cannot be saved (no stick here) must not
// look stored.
TEST_F(Naming, AnOverwriteSavesOnlyAfterYesAndReportsTheResult) {
    put_file("/media/internal/hall.prst", "[preset]\ndry=0.5\n");
    put_file("/media/internal/room.wav", "");
    rebuild_lists();
    struct Case {
        int mode;
        int pending;
        const char* name;
        const char* clash;
        const char* status;
        bool replaced;
    } cases[] = {
        {New_Preset, 0, "HALL", "/media/internal/hall.prst", "PRESET STORED", true},
        {Name_Recording, 1, "ROOM", "/media/internal/room.wav", "STORE FAILED", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = file_text(c.clash);
        recording_pending.store(static_cast<uint8_t>(c.pending));
        open(c.mode);
        type_name(c.name);
        ASSERT_EQ(naming_state().cursor, NAMING_CANCEL);
        push(true);
        status_text[0] = '\0';
        hold();
        EXPECT_EQ(naming_state().confirm, CONFIRM_ASK_NO);
        EXPECT_EQ(naming_state().cursor, NAMING_LETTERS - 1) << "the hold's release was swallowed";
        naming_draw(false);
        EXPECT_EQ(line_at(48), "OVERWRITE?");
        push();  // "NO": back to editing
        EXPECT_EQ(naming_state().confirm, CONFIRM_DECLINED);
        EXPECT_EQ(file_text(c.clash), before);
        hold();  // asks again
        encoder(ACTION_ENCODER_TURN, 1);
        EXPECT_EQ(naming_state().confirm, CONFIRM_ASK_YES);
        push();
        EXPECT_STREQ(status_text, c.status);
        EXPECT_EQ(screen_id.load(), SCREEN_MAIN);
        EXPECT_EQ(file_text(c.clash) != before, c.replaced);
    }
}

// Shift + footswitch B: a short press names the held recording, a hold a new preset (with the recording
// when one is held); the hold on the editor stores under the typed name.
TEST_F(Naming, TheStorePressOpensTheEditorInTheModeItNeeds) {
    struct Case {
        int frames;
        int pending;
        int mode;
    } cases[] = {
        {5, 1, Name_Recording},
        {STORE_HOLD_FRAMES, 0, New_Preset},
        {STORE_HOLD_FRAMES, 1, Preset_With_Recording},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        screen_change(SCREEN_MAIN);
        recording_pending.store(static_cast<uint8_t>(c.pending));
        encoder(ACTION_STORE_PRESS);
        for (int i = 0; i < c.frames; ++i)
            actions_frame();
        encoder(ACTION_STORE_RELEASE);
        EXPECT_EQ(screen_id.load(), SCREEN_NAMING);
        EXPECT_EQ(naming_mode, c.mode);
        naming_leave();
    }
    recording_pending.store(0);
    open(New_Preset);
    type_name("MY-TONE");
    hold();
    EXPECT_STREQ(status_text, "PRESET STORED");
    EXPECT_EQ(screen_id.load(), SCREEN_MAIN);
    EXPECT_STREQ(active_preset_path(), "/media/internal/my-tone.prst");
    EXPECT_TRUE(file_exists("/media/internal/my-tone.prst"));
}

}  // namespace
