// Preset files: the exact file of a full patch and its round trip, defaults and unusable values, names and
// renames (clashes, case, failed writes), deletes, and the MIDI take-over, over a sandbox's media.
#include "storage/presets.h"

#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "model/patch.h"
#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"
#include "storage/ini.h"
#include "storage/preset_keys.h"
#include "storage/preset_midi.h"
#include "storage/settings_files.h"
#include "support/child_process.h"

namespace {

// Makes each parent folder first by walking the slashes after the leading one, so
// "/media/internal/x.prst" makes "/media" and then "/media/internal"; fs_mkdir's result is not
// checked, so a folder that already exists does not stop the write.
void put(const std::string& unit_path, const std::string& bytes) {
    for (size_t at = unit_path.find('/', 1); at != std::string::npos; at = unit_path.find('/', at + 1))
        fs_mkdir(unit_path.substr(0, at).c_str(), 0755);
    // The stream is a temporary, so the file is flushed and closed before put returns and a
    // following rebuild_lists or load sees the whole file.
    std::ofstream(host_path(unit_path), std::ios::binary) << bytes;
}

// Reads through host_path, the same mapping put writes through, so tests compare the exact bytes
// the code under test wrote.
std::string get(const std::string& unit_path) {
    return read_file(host_path(unit_path));
}

// Goes through fs_stat with the unit path, so it sees the same files as the code under test; only
// the return value is used.
bool exists(const std::string& unit_path) {
    struct stat st {};
    return fs_stat(unit_path.c_str(), &st) == 0;
}

// The letters of a name in the naming editor.
NamingRequest named(int mode, const std::string& name) {
    NamingRequest r;
    r.mode = mode;
    // Each character is upper-cased and becomes its position in NAMING_ALPHABET, so "hall one" and
    // "HALL ONE" give the same letters; characters past NAMING_LETTERS are dropped, and the
    // letters after the name keep NamingRequest's defaults.
    for (size_t i = 0; i < name.size() && i < NAMING_LETTERS; ++i)
        r.letters[i] = static_cast<int>(
            strchr(NAMING_ALPHABET, toupper(static_cast<unsigned char>(name[i]))) - NAMING_ALPHABET);
    return r;
}

class Presets : public ::testing::Test {
  protected:
    // sim_set_root must come before put, because put resolves paths under the sandbox root.
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        put("/media/internal/hall.wav", "");
        put("/media/internal/plate.wav", "");
        // The lists are rebuilt after both files are put, so IR index 0 is hall.wav and index 1 is
        // plate.wav, which the full patch's sample lines expect.
        rebuild_lists();
        preset_keys_load(IniFile{}, "none");  // every key at its default
        preset_loaded = false;
        set_active_preset("");
        // The last-preset record skips a path it has already recorded, so it is forgotten here to
        // let each test's first store write the record.
        forget_last_loaded_preset();
        ::testing::internal::CaptureStdout();
    }
    // The patch globals outlive the fixture, so they are reset here as well as in SetUp, and the
    // remaining output is added to the log before it is shown.
    void TearDown() override {
        captured += ::testing::internal::GetCapturedStdout();
        if (HasFailure()) fputs(captured.c_str(), stderr);
        preset_keys_load(IniFile{}, "none");
        preset_loaded = false;
        set_active_preset("");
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

// Every field set to a value of its own, so a key written from the wrong field shows.
void distinct_patch() {
    PresetParams& p = preset_params;
    p.dry.store(0.125f);
    p.xfade.store(0.25f);
    p.dry_mode.store(DRY_DIRECT);
    p.exp_map.store(3);
    p.exp_dest.store(2);
    p.midi.store(130);
    // Only slot A is reversed, so the file has reverse_a=1 and reverse_b=0, and swapped slots
    // would show.
    p.slot[SLOT_A].reverse.store(1);
    p.threshold.store(41);
    for (int s = 0; s < 2; ++s) {
        SlotParams& x = p.slot[s];
        // Slot B is slot A plus 0.5, and wet plus 0.25: predelay is 123.5 and 124.0, hpf 440.0 and
        // 440.5, wet 0.5 and 0.75.
        const float k = s == SLOT_A ? 0.0f : 0.5f;
        x.wet.store(0.5f + k / 2);
        x.attack.store(0.1f + k);
        x.release.store(0.2f + k);
        x.pos.store(0.3f + k);
        x.predelay.store(123.5f + k);
        x.hpf.store(440.0f + k);
        x.slew.store(0.75f + k);
        set_pitch(x, -0.25f + k);
        set_width(x, 1.5f + k);
        x.feedback.store(0.4f + k);
        // Slot A plays IR 0 (hall.wav) and slot B plays IR 1 (plate.wav), which become the sample
        // lines of the two sections.
        x.ir_index.store(s);
        // The arguments are type, freq, res and gain, as the expected file reads them back; band 2
        // of slot B gets type 3, freq 0.21, res 0.4 and gain 0.32.
        for (int b = 0; b < EQ_BANDS; ++b)
            eq_params_set(p.eq[s].band[b], (b + s) % 5, 0.1 * b + 0.01 * s, 0.2 + 0.1 * b, 0.3 + 0.01 * b);
    }
}

TEST_F(Presets, AFullPatchIsWrittenExactlyAndLoadsBackTheSame) {
    distinct_patch();
    ASSERT_EQ(store_new_preset("/media/internal/full.prst"), 0);
    // Floats are written with six decimals, as %f writes them, and the [preset] keys come in this
    // fixed order.
    std::string expected =
        "[preset]\ndry=0.125000\nxfade=0.250000\ndry_mode=1\nexp_map=3\nexp_dest=2\nmidi=130\nreverse_a=1\n"
        "reverse_b=0\nthreshold=41\n";
    const char* slots[2] = {"a", "b"};
    const char* samples[2] = {"/media/internal/hall.wav", "/media/internal/plate.wav"};
    // Each row follows the keys array, slot A first; slot B is slot A plus 0.5, except wet, which
    // adds 0.25.
    const char* values[2][10] = {{"0.500000", "0.100000", "0.200000", "0.300000", "123.500000", "440.000000",
                                  "0.750000", "-0.250000", "1.500000", "0.400000"},
                                 {"0.750000", "0.600000", "0.700000", "0.800000", "124.000000", "440.500000",
                                  "1.250000", "0.250000", "2.000000", "0.900000"}};
    const char* keys[10] = {"wet", "attack", "release", "pos",   "predelay",
                            "hpf", "slew",   "pitch",   "width", "feedback"};
    for (int s = 0; s < 2; ++s) {
        expected += std::string("[preset_") + slots[s] + "]\n";
        // Only the first nine keys are written in the loop, because the sample line sits between
        // width and feedback.
        for (int k = 0; k < 9; ++k)
            expected += std::string(keys[k]) + "=" + values[s][k] + "\n";
        expected += std::string("sample=") + samples[s] + "\nfeedback=" + values[s][9] + "\n";
    }
    for (int s = 0; s < 2; ++s) {
        expected += std::string("[eq_") + slots[s] + "]\n";
        // Both eq sections follow both slot sections, and each band writes freq, gain, res and
        // type in that order.
        for (int b = 0; b < EQ_BANDS; ++b) {
            char line[160];
            snprintf(line, sizeof line, "%d_freq=%f\n%d_gain=%f\n%d_res=%f\n%d_type=%d\n", b,
                     0.1 * b + 0.01 * s, b, 0.3 + 0.01 * b, b, 0.2 + 0.1 * b, b, (b + s) % 5);
            expected += line;
        }
    }
    // The file ends at "terminate=end" with no newline after it.
    expected += "[end]\nterminate=end";
    EXPECT_EQ(get("/media/internal/full.prst"), expected);

    // All keys go back to their defaults before the load, so a key the load skipped would show as
    // a default in the rewritten file.
    preset_keys_load(IniFile{}, "none");
    ASSERT_EQ(load_new_preset("/media/internal/full.prst"), 1);
    IniFile again;
    preset_keys_store(&again);
    ASSERT_EQ(ini_write("/media/internal/again.prst", again), 0);
    // Storing the loaded keys again must give the same bytes, which proves the write and the load
    // agree for every key.
    EXPECT_EQ(get("/media/internal/again.prst"), expected);
    // Slot B's width of 2.0 must give width_sq 4.0 after the load.
    EXPECT_EQ(preset_params.slot[SLOT_B].width_sq.load(), 4.0f) << "derived values follow the loaded ones";
    EXPECT_EQ(xfade_eff.load(), 0.25f);
    EXPECT_EQ(preset_params.slot[SLOT_A].predelay_target.load(), 123.5f) << "the predelay lines move too";
    EXPECT_TRUE(preset_loaded);
    EXPECT_STREQ(active_preset_path(), "/media/internal/full.prst");
}

// The file names no sample, so missing is 3; a file that names only slot A's sample gives 2 in the
// settings tests.
TEST_F(Presets, AFileWithOnlyDryGetsEveryOtherDefaultAndNamesItsMissingSamples) {
    distinct_patch();
    put("/media/internal/dry.prst", "[preset]\ndry=0.3");
    rebuild_lists();
    const uint32_t loads = patch_loads.load();
    int missing = 0;
    ASSERT_EQ(load_new_preset("/media/internal/dry.prst", &missing), 1);
    EXPECT_EQ(missing, 3);
    EXPECT_EQ(patch_loads.load(), loads + 1) << "the panel catches its pots at the new values";
    const PresetParams& p = preset_params;
    EXPECT_FLOAT_EQ(p.dry.load(), 0.3f);
    // Each key that is absent from the file takes its default, not the distinct value set just
    // before: xfade 0.5, midi 0, width 1.0, slew 0.5.
    EXPECT_EQ(p.xfade.load(), 0.5f);
    EXPECT_EQ(p.midi.load(), 0);
    EXPECT_EQ(p.slot[SLOT_A].reverse.load(), 0);
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(p.slot[s].ir_index.load(), 0);
        EXPECT_EQ(p.slot[s].slew.load(), 0.5f);
        EXPECT_EQ(p.slot[s].width.load(), 1.0f);
        for (int b = 0; b < EQ_BANDS; ++b) {
            // Band 0 defaults to a highpass and the other bands to bells, with freq_knob spread as
            // 0.2 times the band number.
            EXPECT_EQ(p.eq[s].band[b].type.load(), b == 0 ? EQ_HIGHPASS : EQ_BELL);
            EXPECT_DOUBLE_EQ(p.eq[s].band[b].freq_knob.load(), 0.2 * b);
            EXPECT_EQ(p.eq[s].band[b].gain_knob.load(), 0.5);
            EXPECT_EQ(p.eq[s].band[b].res_knob.load(), 0.275);
        }
    }
    // The file was never put, so the load returns 0 and dry keeps the 0.3 of the previous load.
    EXPECT_EQ(load_new_preset("/media/internal/none.prst"), 0) << "an unreadable file changes nothing";
    EXPECT_FLOAT_EQ(p.dry.load(), 0.3f);
}

// A value the unit would choke on counts as absent: its default, and a WARN that names file and key.
TEST_F(Presets, UnusableValuesGetTheirDefaults) {
    struct Case {
        const char* section;
        const char* line;
        // Checks the field, or the value derived from it, that the bad line would have set.
        std::function<bool()> at_default;
    } cases[] = {
        {"preset_a", "slew=0", [] { return preset_params.slot[SLOT_A].slew.load() == 0.5f; }},
        {"preset_a", "slew=-1", [] { return preset_params.slot[SLOT_A].slew.load() == 0.5f; }},
        {"preset_b", "feedback=1.5", [] { return preset_params.slot[SLOT_B].feedback.load() == 0.0f; }},
        {"preset_a", "pos=-0.2", [] { return preset_params.slot[SLOT_A].pos_eff.load() == 0.0f; }},
        {"preset_a", "attack=nan", [] { return preset_params.slot[SLOT_A].attack.load() == 0.0f; }},
        {"preset_b", "release=inf", [] { return preset_params.slot[SLOT_B].release.load() == 1.0f; }},
        {"preset_a", "width=1e40", [] { return preset_params.slot[SLOT_A].width.load() == 1.0f; }},
        {"preset", "dry_mode=7", [] { return preset_params.dry_mode.load() == 0; }},
        {"preset", "exp_map=-1", [] { return preset_params.exp_map.load() == 0; }},
        {"preset", "exp_dest=4", [] { return preset_params.exp_dest.load() == 0; }},
        {"preset", "threshold=81", [] { return preset_params.threshold.load() == 0; }},
        {"preset", "midi=99999", [] { return preset_params.midi.load() == 0; }},
        {"preset", "dry=abc", [] { return preset_params.dry.load() == 1.0f; }},
        {"eq_a", "2_freq=1.5", [] { return preset_params.eq[SLOT_A].band[2].freq_knob.load() == 0.4; }},
        {"eq_b", "0_res=0", [] { return preset_params.eq[SLOT_B].band[0].res_knob.load() == 0.0; }},
        {"eq_b", "3_gain=-0.1", [] { return preset_params.eq[SLOT_B].band[3].gain_knob.load() == 0.5; }},
        {"eq_a", "1_type=9", [] { return preset_params.eq[SLOT_A].band[1].type.load() == EQ_BELL; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.line);
        // The distinct patch is set again before each case, so a bad value that was ignored would
        // show the distinct value instead of the default; slew, for example, is 0.75 against its
        // default 0.5.
        distinct_patch();
        put("/media/internal/bad.prst", std::string("[") + c.section + "]\n" + c.line);
        // Drains earlier output so only this load's warnings are checked.
        log();
        ASSERT_EQ(load_new_preset("/media/internal/bad.prst"), 1);
        EXPECT_TRUE(c.at_default());
        const std::string out = log();
        const bool usable = std::string(c.line) == "0_res=0";  // in range: kept, no warning
        // A warning names the file as "preset [path]"; 0_res=0 must produce none, and its res_knob
        // of 0.0, unlike the default 0.275, shows the value was kept.
        EXPECT_EQ(out.find("preset [/media/internal/bad.prst]") != std::string::npos, !usable) << out;
    }
}

TEST_F(Presets, MidiCodesOfTheListAreCheckedLikeTheLoadersAre) {
    put("/media/internal/a.prst", "[preset]\nmidi=-7");
    put("/media/internal/b.prst", "[preset]\nmidi=99999");
    put("/media/internal/c.prst", "[preset]\nmidi=384");
    put("/media/internal/d.prst", "[other]\nmidi=5");
    rebuild_lists();
    ASSERT_EQ(num_presets.load(), 4);
    // The list follows file order a to d: -7 and 99999 become 0, 384 is kept, and a file with no
    // [preset] section gets 0.
    EXPECT_EQ(std::vector<int>(preset_midis, preset_midis + 4), (std::vector<int>{0, 0, 384, 0}));
}

TEST_F(Presets, NamesClashesAndRenames) {
    distinct_patch();
    NamingRequest r = named(New_Preset, "hall one");
    // A new preset is written and becomes the active one, and its path goes into the last-preset
    // record.
    ASSERT_EQ(rename_save(&r), RENAME_STORED);
    EXPECT_TRUE(exists("/media/internal/hall one.prst")) << "inner spaces stay, letters go lower case";
    EXPECT_EQ(get(LAST_PRESET_FILE), "[global]\npreset=/media/internal/hall one.prst\nterminate=end");

    NamingRequest same = named(Rename_Preset, "HALL ONE");
    // Upper case gives the same letters, so renaming the active preset to its own name changes
    // nothing.
    EXPECT_EQ(rename_save(&same), RENAME_NO_CHANGE);

    // A clash asks first; NO writes nothing, YES replaces the file.
    preset_params.dry.store(0.75f);
    NamingRequest clash = named(New_Preset, "hall one");
    // The first try only asks: confirm becomes CONFIRM_ASK_NO and the file still holds dry 0.125.
    EXPECT_EQ(rename_save(&clash), RENAME_ASK_OVERWRITE);
    EXPECT_EQ(clash.confirm, CONFIRM_ASK_NO);
    EXPECT_NE(get("/media/internal/hall one.prst").find("dry=0.125000"), std::string::npos);
    // Calling again with CONFIRM_OVERWRITE writes the file and resets confirm to CONFIRM_NONE.
    clash.confirm = CONFIRM_OVERWRITE;
    EXPECT_EQ(rename_save(&clash), RENAME_STORED);
    EXPECT_EQ(clash.confirm, CONFIRM_NONE);
    EXPECT_NE(get("/media/internal/hall one.prst").find("dry=0.750000"), std::string::npos);

    // Another file whose name differs only in case is the same file on a FAT stick: a clash too.
    put("/media/internal/HALL TWO.prst", "[preset]\ndry=0.5");
    rebuild_lists();
    NamingRequest upper = named(New_Preset, "hall two");
    // The clash is left unconfirmed, so nothing is written and the active preset stays "hall one"
    // for the rename below.
    EXPECT_EQ(rename_save(&upper), RENAME_ASK_OVERWRITE);

    // A rename writes the new name and removes the old file.
    NamingRequest rename = named(Rename_Preset, "big hall");
    EXPECT_EQ(rename_save(&rename), RENAME_STORED);
    EXPECT_TRUE(exists("/media/internal/big hall.prst"));
    EXPECT_FALSE(exists("/media/internal/hall one.prst"));
    EXPECT_STREQ(active_preset_path(), "/media/internal/big hall.prst");
    // Every letter keeps its default, and the stored name comes out as a single space.
    NamingRequest blank = named(New_Preset, "");
    EXPECT_EQ(rename_save(&blank), RENAME_STORED);
    EXPECT_TRUE(exists("/media/internal/ .prst")) << "twelve spaces name a single space";
}

// The write fails (the temporary file's name is taken by a folder): the old file and the state stay.
TEST_F(Presets, AFailedWriteIsReportedAndKeepsTheOldFile) {
    distinct_patch();
    NamingRequest r = named(New_Preset, "keep");
    ASSERT_EQ(rename_save(&r), RENAME_STORED);
    const std::string before = get("/media/internal/keep.prst");
    // A folder takes the name of the temporary file kept.prst.tmp, so writing the renamed preset
    // fails before keep.prst is removed.
    fs_mkdir("/media/internal/kept.prst.tmp", 0755);
    preset_params.dry.store(0.9f);
    NamingRequest rename = named(Rename_Preset, "kept");
    EXPECT_EQ(rename_save(&rename), RENAME_FAILED);
    EXPECT_EQ(get("/media/internal/keep.prst"), before) << "the preset being renamed is not lost";
    EXPECT_FALSE(exists("/media/internal/kept.prst"));
    EXPECT_STREQ(active_preset_path(), "/media/internal/keep.prst");
    // The same block for keep.prst.tmp makes a confirmed overwrite fail too, and the existing
    // keep.prst stays as it was.
    fs_mkdir("/media/internal/keep.prst.tmp", 0755);
    NamingRequest again = named(New_Preset, "keep");
    again.confirm = CONFIRM_OVERWRITE;
    EXPECT_EQ(rename_save(&again), RENAME_FAILED);
    EXPECT_EQ(get("/media/internal/keep.prst"), before);
}

// Two names for one file, as a FAT stick gives "Hall.prst" and "hall.prst": the rename writes through the
// new name and must not then remove the old name, which is the same file.
TEST_F(Presets, RenamingOntoTheSameFileKeepsIt) {
    put("/media/usb/.usb0/Hall.prst", "[preset]\ndry=0.5");
    rebuild_lists();
    ASSERT_EQ(load_new_preset("/media/usb/.usb0/Hall.prst"), 1);
    // A hard link gives the file a second name, as a case-insensitive stick does; both names reach
    // the same bytes.
    ASSERT_EQ(link(host_path("/media/usb/.usb0/Hall.prst").c_str(),
                   host_path("/media/usb/.usb0/hall.prst").c_str()),
              0);
    rebuild_lists();
    NamingRequest r = named(Rename_Preset, "hall");
    // hall.prst is already listed, so the rename clashes and must be confirmed.
    r.confirm = CONFIRM_OVERWRITE;
    EXPECT_EQ(rename_save(&r), RENAME_STORED);
    EXPECT_TRUE(exists("/media/usb/.usb0/Hall.prst"));
    EXPECT_TRUE(exists("/media/usb/.usb0/hall.prst"));
}

// The active preset is kept by path: after files come and go it is still the one renamed or deleted.
TEST_F(Presets, RenameAndDeleteActOnTheActivePresetAfterTheListChanged) {
    for (const char* name : {"b", "c", "d"})
        put(std::string("/media/internal/") + name + ".prst", "[preset]\ndry=0.5");
    rebuild_lists();
    ASSERT_EQ(load_new_preset("/media/internal/c.prst"), 1);
    // c is index 1 of the list b, c, d.
    ASSERT_EQ(active_preset_index, 1);
    put("/media/internal/a.prst", "[preset]\ndry=0.5");  // a stick brings a file listed before it
    rebuild_lists();
    // The index follows the active path, c.prst, to its new place after the list changed.
    EXPECT_EQ(active_preset_index, 2);
    EXPECT_STREQ(preset_names[active_preset_index], "/media/internal/c.prst");
    NamingRequest r = named(Rename_Preset, "cc");
    ASSERT_EQ(rename_save(&r), RENAME_STORED);
    for (const char* left : {"a", "b", "cc", "d"})
        EXPECT_TRUE(exists(std::string("/media/internal/") + left + ".prst")) << left;
    EXPECT_FALSE(exists("/media/internal/c.prst"));

    select_preset(0);  // the browser shows "a"; the delete still takes the active "cc"
    ASSERT_EQ(delete_active_preset(), 0);
    EXPECT_FALSE(exists("/media/internal/cc.prst"));
    EXPECT_TRUE(exists("/media/internal/a.prst"));
    // Deleting the active preset also removes the last-preset record and clears the loaded state.
    EXPECT_FALSE(exists(LAST_PRESET_FILE));
    EXPECT_FALSE(preset_loaded);
    EXPECT_EQ(active_preset_index, -1);
    // A second delete finds no active preset, returns 1 and logs why.
    EXPECT_EQ(delete_active_preset(), 1);
    EXPECT_NE(log().find("no preset to delete"), std::string::npos);
    // Stored again under its old name, the record is written again.
    ASSERT_EQ(store_new_preset("/media/internal/cc.prst"), 0);
    EXPECT_EQ(get(LAST_PRESET_FILE), "[global]\npreset=/media/internal/cc.prst\nterminate=end");
}

TEST_F(Presets, MidiTakeOverRewritesOnlyTheOtherListedPresets) {
    put("/media/internal/a.prst", "[preset]\nmidi=7");
    put("/media/internal/b.prst", "[preset]\nmidi=7");
    put("/media/internal/c.prst", "[preset]\nmidi=8");
    put("/media/internal/d.prst", "[preset]\nmidi=7");
    rebuild_lists();
    ASSERT_EQ(load_new_preset("/media/internal/a.prst"), 1);
    fs_unlink("/media/internal/d.prst");  // gone from the medium; its old row stays in the spare table
    rebuild_lists();
    put("/media/internal/d.prst", "[preset]\nmidi=7");  // back, but not listed until the next scan
    // Of the listed a, b and c, only b counts: a is the active preset itself and has its code
    // already, c has code 8, and d is not listed.
    EXPECT_EQ(presets_with_midi(7), 1);
    // With true, the other listed preset that has the code is rewritten to midi=0 and the active
    // one takes the code.
    apply_midi_overwrite(true);
    EXPECT_EQ(get("/media/internal/a.prst"), "[preset]\nmidi=7") << "the active preset keeps its file";
    EXPECT_EQ(get("/media/internal/b.prst"), "[preset]\nmidi=0");
    EXPECT_EQ(get("/media/internal/c.prst"), "[preset]\nmidi=8");
    EXPECT_EQ(get("/media/internal/d.prst"), "[preset]\nmidi=7") << "not listed: not touched";
    // With false, the active patch gives up the code and its midi becomes 0.
    apply_midi_overwrite(false);
    EXPECT_EQ(preset_params.midi.load(), 0);
}

// Stored, renamed, deleted and loaded again through the operations, then the unit starts on that sandbox:
// it comes back to the preset loaded last.
TEST_F(Presets, TheLastPresetSurvivesARestartOfTheSimulator) {
    remove_tree(root + "/media/internal");  // the demo fills a sandbox without sound files
    // The demo fills the empty internal folder, including demo_room.prst and its sound files.
    ChildResult demo = run_program({ORVO_SIM_PATH, "--fast", "--seconds", "0.1", "--root", root}, root, 120);
    ASSERT_EQ(demo.status, 0) << demo.err;  // a fresh sandbox: the demo's files
    rebuild_lists();
    ASSERT_EQ(load_new_preset("/media/internal/demo_room.prst"), 1);
    preset_params.xfade.store(0.125f);
    NamingRequest store = named(New_Preset, "mine");
    // The new preset is stored with the demo's sample and the changed xfade, then renamed, which
    // removes mine.prst.
    ASSERT_EQ(rename_save(&store), RENAME_STORED);
    NamingRequest rename = named(Rename_Preset, "ours");
    ASSERT_EQ(rename_save(&rename), RENAME_STORED);
    NamingRequest scratch = named(New_Preset, "scratch");
    ASSERT_EQ(rename_save(&scratch), RENAME_STORED);
    // scratch is the active preset here, so the delete removes scratch.prst.
    ASSERT_EQ(delete_active_preset(), 0);
    ASSERT_EQ(load_new_preset("/media/internal/ours.prst"), 1);
    // Loading ours.prst alone does not write the record; it is written here, as the unit would
    // write it.
    store_last_loaded_preset(active_preset_path());
    ASSERT_EQ(get(LAST_PRESET_FILE), "[global]\npreset=/media/internal/ours.prst\nterminate=end");

    ChildResult restart =
        run_program({ORVO_SIM_PATH, "--fast", "--seconds", "0.1", "--root", root}, root, 120);
    ASSERT_EQ(restart.status, 0) << restart.err;
    // The restarted simulator loads ours.prst from the record and, with it, the IR that ours kept
    // from demo_room.
    EXPECT_NE(restart.out.find("got preset data: /media/internal/ours.prst"), std::string::npos)
        << restart.out;
    EXPECT_NE(restart.out.find("loading ir file [/media/internal/demo_small_room.wav]"), std::string::npos);
    EXPECT_FALSE(exists("/media/internal/mine.prst"));
    EXPECT_FALSE(exists("/media/internal/scratch.prst"));
}

}  // namespace
