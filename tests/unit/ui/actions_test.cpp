// The main thread's share of the panel and MIDI: presets selected by MIDI code and channel, the footswitch
// states a following value sets, loads refused while recording, the deferred record of the last preset,
// the encoder on the main screen and in the browser, and the store press.
#include "ui/actions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "midi/midi_parser.h"
#include "model/mcu_commands.h"
#include "model/panel_requests.h"
#include "model/patch.h"
#include "model/screens.h"
#include "model/settings.h"
#include "panel/shift_state.h"
#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"
#include "storage/presets.h"
#include "storage/settings_files.h"
#include "support/child_process.h"
#include "ui/main_screen.h"
#include "ui/screens.h"

namespace {

void put(const std::string& unit_path, const std::string& bytes) {
    for (size_t at = unit_path.find('/', 1); at != std::string::npos; at = unit_path.find('/', at + 1))
        fs_mkdir(unit_path.substr(0, at).c_str(), 0755);
    std::ofstream(host_path(unit_path), std::ios::binary) << bytes;
}

std::vector<PanelRequest> take_requests() {
    std::vector<PanelRequest> out;
    PanelRequest r;
    while (panel_request_take(&r))
        out.push_back(r);
    return out;
}

std::vector<McuCommand> take_commands() {
    std::vector<McuCommand> out;
    McuCommand c;
    while (mcu_command_take(&c))
        out.push_back(c);
    return out;
}

bool exists(const char* unit_path) {
    struct stat st {};
    return fs_stat(unit_path, &st) == 0;
}

void frames(int n) {
    for (int i = 0; i < n; ++i)
        actions_frame();
}

void run(ActionKind kind, int channel, int arg, int data = 0) {
    Action a;
    a.kind = kind;
    a.index = channel;
    a.arg = arg;
    a.slot = data;
    run_ui_action(a);
}

class UiActions : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        put("/media/internal/hall.wav", "");
        put("/media/internal/plate.wav", "");
        put("/media/internal/room.wav", "");
        // PC 5, CC 16 and note 60; the two sixes show that the first listed wins.
        put("/media/internal/a_pc5.prst",
            "[preset]\nmidi=6\ndry=0.1\n[preset_a]\nsample=/media/internal/plate.wav");
        put("/media/internal/b_cc16.prst", "[preset]\nmidi=145\ndry=0.2");
        put("/media/internal/c_note60.prst", "[preset]\nmidi=317\ndry=0.3");
        put("/media/internal/d_pc5_too.prst", "[preset]\nmidi=6\ndry=0.4");
        rebuild_lists();
        preset_loaded = false;
        set_active_preset("");
        forget_last_loaded_preset();
        actions_reset();
        system_settings.midi_chan.store(0);
        recording.store(0);
        audition.store(0);
        panel_shift.store(0);
        slot_swap_request.store(0);
        active_slot.store(SLOT_A);
        other_slot.store(SLOT_B);
        screen_change(SCREEN_MAIN);
        status_text[0] = '\0';
        take_requests();
        take_commands();
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        const std::string log = ::testing::internal::GetCapturedStdout();
        if (HasFailure()) fputs(log.c_str(), stderr);
        actions_reset();
        preset_loaded = false;
        set_active_preset("");
        screen_change(SCREEN_MAIN);
        take_requests();
        take_commands();
        remove_tree(root);
    }
    std::string loaded() const { return preset_loaded ? active_preset_path() : "none"; }
    std::string root;
};

TEST_F(UiActions, MidiCodesSelectTheFirstListedPresetOnTheChannelsTheSettingLetThrough) {
    struct Case {
        const char* name;
        int midi_chan;
        int channel;
        int base;
        int data;
        const char* loaded;
    } cases[] = {
        {"program 5 on any channel", 0, 9, MIDI_CODE_PROGRAM, 5, "/media/internal/a_pc5.prst"},
        {"controller 16", 0, 0, MIDI_CODE_CONTROL, 16, "/media/internal/b_cc16.prst"},
        {"note 60", 0, 0, MIDI_CODE_NOTE, 60, "/media/internal/c_note60.prst"},
        {"program 6 matches nothing", 0, 0, MIDI_CODE_PROGRAM, 6, "none"},
        {"channel 3 is setting 3", 3, 2, MIDI_CODE_PROGRAM, 5, "/media/internal/a_pc5.prst"},
        {"channel 4 is not setting 3", 3, 3, MIDI_CODE_PROGRAM, 5, "none"},
        {"setting 16 is the last channel", 16, 15, MIDI_CODE_CONTROL, 16, "/media/internal/b_cc16.prst"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preset_loaded = false;
        set_active_preset("");
        system_settings.midi_chan.store(c.midi_chan);
        run(ACTION_MIDI_PRESET, c.channel, c.base, c.data);
        EXPECT_EQ(loaded(), c.loaded);
        if (preset_loaded) {
            // The browser's cursor follows the load.
            EXPECT_EQ(preset_index, find_listed_preset(c.loaded));
        }
    }
    EXPECT_NEAR(preset_params.dry.load(), 0.2f, 1e-6) << "the last load set the patch";
}

TEST_F(UiActions, AFollowingValueSetsTheFootswitchStatesOnlyWhenArmed) {
    struct Case {
        const char* name;
        bool arm;
        int fs_channel;
        int value;
        std::vector<int> on;  // slot A's and slot B's request, empty when nothing is asked
    } cases[] = {
        {"124 bypasses both", true, 0, 124, {0, 0}},
        {"125 activates A only", true, 0, 125, {1, 0}},
        {"126 activates B only", true, 0, 126, {0, 1}},
        {"127 activates both", true, 0, 127, {1, 1}},
        {"123 is an ordinary value", true, 0, 123, {}},
        {"not armed", false, 0, 127, {}},
        {"armed on another channel than the setting allows", true, 5, 127, {}},
    };
    system_settings.midi_chan.store(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Program 9 matches no preset and still arms the states.
        if (c.arm) run(ACTION_MIDI_PRESET, 0, MIDI_CODE_PROGRAM, 9);
        run(ACTION_MIDI_FS_STATE, c.fs_channel, c.value);
        std::vector<PanelRequest> r = take_requests();
        if (c.on.empty()) {
            EXPECT_TRUE(r.empty());
        } else {
            ASSERT_EQ(r.size(), 2u);
            EXPECT_EQ(r[0].slot, SLOT_A);
            EXPECT_EQ(r[0].on, c.on[0]);
            EXPECT_EQ(r[1].slot, SLOT_B);
            EXPECT_EQ(r[1].on, c.on[1]);
        }
        // Each arming is used at most once.
        run(ACTION_MIDI_FS_STATE, 0, 127);
        EXPECT_TRUE(take_requests().empty());
    }
    EXPECT_FALSE(preset_loaded);
}

TEST_F(UiActions, LoadsWaitForNoRecordingAndAreRefusedWithAStatus) {
    recording.store(1);
    const uint32_t loads = patch_loads.load();
    run(ACTION_MIDI_PRESET, 0, MIDI_CODE_PROGRAM, 5);
    EXPECT_EQ(loaded(), "none");
    EXPECT_EQ(patch_loads.load(), loads);
    EXPECT_STREQ(status_text, "BUSY RECORDING");
    // The footswitch states are still armed, as for any selection.
    run(ACTION_MIDI_FS_STATE, 0, 125);
    EXPECT_EQ(take_requests().size(), 2u);

    recording.store(0);
    run(ACTION_MIDI_PRESET, 0, MIDI_CODE_PROGRAM, 5);
    EXPECT_EQ(loaded(), "/media/internal/a_pc5.prst");
}

TEST_F(UiActions, TheLastPresetIsRecordedAWhileAfterALoadUnlessItIsGoneOrReplaced) {
    const std::string last = host_path(LAST_PRESET_FILE);
    run(ACTION_MIDI_PRESET, 0, MIDI_CODE_NOTE, 60);
    frames(LAST_PRESET_FRAMES - 1);
    EXPECT_FALSE(exists(LAST_PRESET_FILE));
    frames(1);
    EXPECT_NE(read_file(last).find("/media/internal/c_note60.prst"), std::string::npos);

    // A second load inside the delay restarts it and is the one recorded.
    run(ACTION_MIDI_PRESET, 0, MIDI_CODE_PROGRAM, 5);
    frames(100);
    run(ACTION_MIDI_PRESET, 0, MIDI_CODE_CONTROL, 16);
    frames(LAST_PRESET_FRAMES);
    EXPECT_NE(read_file(last).find("/media/internal/b_cc16.prst"), std::string::npos);

    // Deleted before the delay ran out: the delete takes the record with it, and the delay records nothing
    // (not the preset the list now shows where the deleted one was).
    run(ACTION_MIDI_PRESET, 0, MIDI_CODE_NOTE, 60);
    ASSERT_EQ(delete_active_preset(), 0);
    rebuild_lists();
    frames(LAST_PRESET_FRAMES);
    EXPECT_FALSE(exists(LAST_PRESET_FILE));
}

TEST_F(UiActions, EncoderOnTheMainScreenSwapsSlotsUnlessBusyAndATurnOpensTheBrowser) {
    struct Case {
        int recording, auditioning;
        bool swaps;
    } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "recording " << c.recording << " auditioning " << c.auditioning);
        slot_swap_request.store(0);
        recording.store(static_cast<uint8_t>(c.recording));
        audition.store(static_cast<uint8_t>(c.auditioning));
        encoder_pressed(false);
        encoder_released(false);
        EXPECT_EQ(slot_swap_request.load(), c.swaps ? 1 : 0);
        std::vector<McuCommand> commands = take_commands();
        if (c.swaps) {
            EXPECT_STREQ(status_text, "CONVOLVER B");
            EXPECT_TRUE(commands.empty());
        } else {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].bytes[0], MCU_CMD_FLASH);
            EXPECT_EQ(commands[0].bytes[1], 3);
        }
    }
    recording.store(0);
    audition.store(0);

    // The first turn only opens the browser; the next ones move the slot's sample; shift + push goes back
    // with the slot's sample as it was.
    preset_params.slot[SLOT_A].ir_index.store(1);
    encoder_turn(1);
    EXPECT_EQ(screen_id.load(), SCREEN_PRESET_BROWSER);
    EXPECT_EQ(preset_params.slot[SLOT_A].ir_index.load(), 1);
    encoder_turn(1);
    EXPECT_EQ(preset_params.slot[SLOT_A].ir_index.load(), 2);
    encoder_pressed(true);
    EXPECT_EQ(screen_id.load(), SCREEN_MAIN);
    EXPECT_EQ(preset_params.slot[SLOT_A].ir_index.load(), 1);
}

// Only a short press without a held recording stays on the main screen; the naming editor's own tests
// follow the others.
TEST_F(UiActions, AShortStorePressSavesAHeldRecordingAndAHeldOneWantsTheNamingEditor) {
    struct Case {
        int held_frames;
        int recording_pending;
        const char* status;
        int screen;
    } cases[] = {
        {5, 0, "NO REC TO SAVE", SCREEN_MAIN},
        {5, 1, "", SCREEN_NAMING},
        {STORE_HOLD_FRAMES, 0, "", SCREEN_NAMING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        screen_change(SCREEN_MAIN);
        status_text[0] = '\0';
        recording_pending.store(static_cast<uint8_t>(c.recording_pending));
        run(ACTION_STORE_PRESS, 0, 0);
        frames(c.held_frames);
        run(ACTION_STORE_RELEASE, 0, 0);
        EXPECT_STREQ(status_text, c.status);
        EXPECT_EQ(screen_id.load(), c.screen);
    }
    recording_pending.store(0);
}

}  // namespace
