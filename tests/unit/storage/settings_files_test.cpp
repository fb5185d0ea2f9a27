// The settings file, the last-preset record, the state snapshot and the IR order switch.
#include "storage/settings_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "model/patch.h"
#include "model/settings.h"
#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"
#include "storage/presets.h"
#include "support/child_process.h"

namespace {

// Makes each parent folder first by walking the slashes after the leading one, then writes the
// bytes through host_path.
void put(const std::string& unit_path, const std::string& bytes) {
    for (size_t at = unit_path.find('/', 1); at != std::string::npos; at = unit_path.find('/', at + 1))
        fs_mkdir(unit_path.substr(0, at).c_str(), 0755);
    std::ofstream(host_path(unit_path), std::ios::binary) << bytes;
}

std::string get(const std::string& unit_path) {
    return read_file(host_path(unit_path));
}

class SettingsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        settings_reset();
        forget_last_loaded_preset();
        ::testing::internal::CaptureStdout();
    }
    // Tests change both slots' IR indexes, and these are globals that later tests read, so they go
    // back to 0.
    void TearDown() override {
        captured += ::testing::internal::GetCapturedStdout();
        if (HasFailure()) fputs(captured.c_str(), stderr);
        settings_reset();
        for (int s = 0; s < 2; ++s)
            preset_params.slot[s].ir_index.store(0);
        remove_tree(root);
    }
    // The log since the last call; everything captured is shown when the test fails.
    std::string log() {
        std::string out = ::testing::internal::GetCapturedStdout();
        captured += out;
        ::testing::internal::CaptureStdout();
        return out;
    }
    std::string root;
    std::string captured;
};

TEST_F(SettingsFiles, APresentKeySetsItsFieldAndTheRestKeepTheirStartValues) {
    put(SETTINGS_FILE, "[global]\nmidi_chan=3");
    ASSERT_EQ(load_new_system_settings(), 1);
    EXPECT_EQ(system_settings.midi_chan.load(), 3);
    // The other start values: direct_shift, auto_exit and saver are 1, and the rest are 0.
    EXPECT_EQ(system_settings.direct_shift.load(), 1);
    EXPECT_EQ(system_settings.auto_exit.load(), 1);
    EXPECT_EQ(system_settings.pickups.load(), 0);
    EXPECT_EQ(system_settings.saver.load(), 1);
    EXPECT_EQ(system_settings.contrast.load(), 0);
    EXPECT_EQ(system_settings.rec_mode.load(), 0);
    EXPECT_EQ(system_settings.reverse_int_ext_order.load(), 0);
}

// A flag written '1.000000' is set; values outside a setting's range are a damaged file: the start value
// stays and a WARN says so, so a bad file can neither stop the unit nor index past a table.
TEST_F(SettingsFiles, FlagsReadAsNumbersAndOutOfRangeValuesKeepTheStartValue) {
    put(SETTINGS_FILE,
        "[global]\npickups=1.000000\nsaver=7\ncontrast=-1\nrec_mode=2\nmidi_chan=17\nauto_exit=0\n"
        "reverse_int_ext_order=5");
    ASSERT_EQ(load_new_system_settings(), 1);
    // "1.000000" is read as a number, so pickups becomes 1.
    EXPECT_EQ(system_settings.pickups.load(), 1);
    EXPECT_EQ(system_settings.auto_exit.load(), 0);
    // Any nonzero value sets the flag, so 5 gives 1.
    EXPECT_EQ(system_settings.reverse_int_ext_order.load(), 1);
    EXPECT_EQ(system_settings.saver.load(), SAVER_START);
    EXPECT_EQ(system_settings.contrast.load(), CONTRAST_START);
    EXPECT_EQ(system_settings.rec_mode.load(), 0);
    // 17 is out of range for midi_chan, so the start value 0 stays and a warning is logged.
    EXPECT_EQ(system_settings.midi_chan.load(), 0);
    const std::string out = log();
    // Each warning names the key and the rejected value as "[key] = [value]".
    for (const char* key : {"[saver] = [7]", "[contrast] = [-1]", "[rec_mode] = [2]", "[midi_chan] = [17]"})
        EXPECT_NE(out.find(key), std::string::npos) << key;
    put(SETTINGS_FILE, "[other]\nsaver=2");
    // A file with no [global] section loads nothing and returns 0.
    EXPECT_EQ(load_new_system_settings(), 0);
    EXPECT_NE(log().find("no global section in system settings. bailing!"), std::string::npos);
}

TEST_F(SettingsFiles, TheSettingsFileHasItsTenLines) {
    system_settings.saver.store(3);
    system_settings.midi_chan.store(12);
    ASSERT_EQ(store_system_settings(), 0);
    // One header, eight keys in this order and the terminator, with no newline at the end.
    EXPECT_EQ(
        get(SETTINGS_FILE),
        "[global]\ndirect_shift=1\nauto_exit=1\npickups=0\nsaver=3\ncontrast=0\nrec_mode=0\nmidi_chan=12\n"
        "reverse_int_ext_order=0\nterminate=end");
    // Resetting first means the values read back can only have come from the file.
    settings_reset();
    ASSERT_EQ(load_new_system_settings(), 1);
    EXPECT_EQ(system_settings.saver.load(), 3);
    EXPECT_EQ(system_settings.midi_chan.load(), 12);
}

TEST_F(SettingsFiles, TheSameLastPresetIsRecordedOnce) {
    EXPECT_EQ(store_last_loaded_preset("/media/internal/a.prst"), 0);
    put(LAST_PRESET_FILE, "changed behind the unit's back");
    // The same path again returns 1 and leaves the file as it is, even though its bytes changed.
    EXPECT_EQ(store_last_loaded_preset("/media/internal/a.prst"), 1);
    EXPECT_EQ(get(LAST_PRESET_FILE), "changed behind the unit's back");
    EXPECT_NE(log().find("store_last_loaded_preset: same preset"), std::string::npos);
    forget_last_loaded_preset();
    EXPECT_EQ(store_last_loaded_preset("/media/internal/a.prst"), 0);
    EXPECT_EQ(get(LAST_PRESET_FILE), "[global]\npreset=/media/internal/a.prst\nterminate=end");
}

TEST_F(SettingsFiles, TheRecordedPresetComesBack) {
    // No record has been written yet, so there is nothing to load.
    EXPECT_EQ(load_last_loaded_preset(), 0);
    put("/media/internal/hall.wav", "");
    put("/media/internal/x.prst", "[preset]\ndry=0.25\n[preset_a]\nsample=/media/internal/hall.wav");
    rebuild_lists();
    store_last_loaded_preset("/media/internal/x.prst");
    int missing = -1;
    ASSERT_EQ(load_last_loaded_preset(&missing), 1);
    EXPECT_EQ(missing, 2) << "slot B names no sample";
    EXPECT_FLOAT_EQ(preset_params.dry.load(), 0.25f);
    // x.prst is the only listed preset, so it becomes active at index 0.
    EXPECT_EQ(active_preset_index, 0);
}

TEST_F(SettingsFiles, SnapshotAndPatchFileGoBesideTheStickOrInternally) {
    put("/media/internal/hall.wav", "");
    rebuild_lists();
    active_slot.store(SLOT_A);
    preset_params.slot[SLOT_A].ir_index.store(0);
    store_state_snapshot();
    const std::string snapshot = get("/media/internal/preset.ini");
    // rfind with position 0 checks that the snapshot starts with these lines.
    EXPECT_EQ(snapshot.rfind("[global]\nauto_exit=1\naux_dest=0\nb_enabled=1\ncv_map=0\n", 0), 0u)
        << snapshot;
    EXPECT_NE(snapshot.find("sample=/media/internal/hall.wav"), std::string::npos);
    // "terminate=end" is 13 characters, so the snapshot ends with it.
    EXPECT_EQ(snapshot.substr(snapshot.size() - 13), "terminate=end");
    // The patch file is named after slot A's sample, hall.wav giving hall.ini.
    const std::string patch = get("/media/internal/hall.ini");
    EXPECT_EQ(patch.rfind("[global]\nattack=", 0), 0u) << patch;
    put("/media/usb/.usb0/x.wav", "");
    rebuild_lists();
    // Once a stick holds a file, the snapshot is written in the stick's folder.
    store_state_snapshot();
    EXPECT_FALSE(get("/media/usb/.usb0/preset.ini").empty());
}

// "USB IR FIRST" reorders the list; both slots stay on the files they played.
TEST_F(SettingsFiles, ReorderingKeepsBothSlotsOnTheirFiles) {
    put("/media/internal/in.wav", "");
    put("/media/usb/.usb0/out.wav", "");
    rebuild_lists();
    ASSERT_STREQ(ir_files[0], "/media/internal/in.wav");
    preset_params.slot[SLOT_A].ir_index.store(0);
    preset_params.slot[SLOT_B].ir_index.store(1);
    system_settings.reverse_int_ext_order.store(1);
    // With USB first, out.wav moves to index 0 and in.wav to index 1, so the slots' indexes swap
    // from 0 and 1 to 1 and 0 and both keep playing the same files.
    func_reverse_int_ext_order();
    EXPECT_STREQ(ir_files[0], "/media/usb/.usb0/out.wav");
    EXPECT_EQ(preset_params.slot[SLOT_A].ir_index.load(), 1);
    EXPECT_EQ(preset_params.slot[SLOT_B].ir_index.load(), 0);
    // The log gives the file and index of slot A before and after the reorder.
    EXPECT_NE(
        log().find("Found A! Old IR: /media/internal/in.wav, IDX: 0, New IR: /media/internal/in.wav, IDX: 1"),
        std::string::npos);
}

}  // namespace
