// The IR and preset lists over sandbox media trees: order, filters, the listing stick, limits, lookups
// and recording numbers.
#include "storage/file_lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "support/child_process.h"

namespace {

// Creates a file (and its folders) at a unit path.
void touch(const std::string& unit_path, const std::string& bytes = "") {
    // Walks each "/" after the first byte, so "/media/usb/.usb0/a.wav" makes "/media",
    // "/media/usb" and "/media/usb/.usb0" in that order. The result of fs_mkdir is not checked, so
    // a folder that already exists does not stop the write.
    for (size_t at = unit_path.find('/', 1); at != std::string::npos; at = unit_path.find('/', at + 1))
        fs_mkdir(unit_path.substr(0, at).c_str(), 0755);
    // The stream is a temporary, so the bytes are written and the file is closed before touch
    // returns. An empty string leaves an empty file.
    std::ofstream(host_path(unit_path), std::ios::binary) << bytes;
}

// Copies only the rows below the current count. Rows past it can still hold older paths, as
// FindListedPathSeesOnlyTheCurrentList shows.
std::vector<std::string> listed_irs() {
    return std::vector<std::string>(ir_files, ir_files + num_ir_files.load());
}

std::vector<std::string> listed_presets() {
    return std::vector<std::string>(preset_names, preset_names + num_presets.load());
}

class FileLists : public ::testing::Test {
  protected:
    // Each test gets a fresh sandbox root, and stdout is captured from the start so take_log and
    // the tests can read what the lists code printed.
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        ::testing::internal::CaptureStdout();
    }
    // Ends the capture that SetUp or take_log left running, then removes the whole sandbox tree.
    void TearDown() override {
        ::testing::internal::GetCapturedStdout();
        remove_tree(root);
    }
    // The log since the last call; capturing goes on.
    static std::string take_log() {
        // GetCapturedStdout stops capturing, so capture is restarted at once; later output is
        // still caught and TearDown still has a capture to end.
        std::string log = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        return log;
    }
    std::string root;
};

// Only .wav, .flac, .aif and .aiff endings count, in any case. Hidden names, a bare "wav",
// "e.wav.txt", text files and presets are dropped. The order is by bytes, so upper-case "B" and
// "IR" come before "a".
TEST_F(FileLists, ADirectoryListsItsIrsInByteOrder) {
    for (const char* name : {"B.wav", "a.WAV", "notes.txt", ".hidden.wav", "IR.FLAC", "c.aif", "d.Aiff",
                             "wav", "e.wav.txt", "f.prst"})
        touch(std::string("/media/usb/.usb0/") + name);
    get_filenames(false);
    EXPECT_EQ(listed_irs(), (std::vector<std::string>{"/media/usb/.usb0/B.wav", "/media/usb/.usb0/IR.FLAC",
                                                      "/media/usb/.usb0/a.WAV", "/media/usb/.usb0/c.aif",
                                                      "/media/usb/.usb0/d.Aiff"}));
}

// Internal storage lists its root, then its subfolders one level down in byte order, so "Sub1"
// comes before "sub2". "sub2/deeper" is never reached.
TEST_F(FileLists, InternalAndUsbOrderFollowsUsbIrFirst) {
    for (const char* p :
         {"/media/internal/i.wav", "/media/internal/sub2/s2.wav", "/media/internal/Sub1/s1.wav",
          "/media/internal/sub2/deeper/no.wav", "/media/usb/.usb0/u0.wav", "/media/usb/.usb0/sub/u0s.wav",
          "/media/usb/.usb1/u1.wav", "/media/usb/.usb1/sub/u1s.wav"})
        touch(p);
    const std::vector<std::string> internal = {"/media/internal/i.wav", "/media/internal/Sub1/s1.wav",
                                               "/media/internal/sub2/s2.wav"};
    // ".usb1" holds IRs in its root, so it is the listing stick and ".usb0/sub" is not searched.
    const std::vector<std::string> usb = {"/media/usb/.usb0/u0.wav", "/media/usb/.usb1/u1.wav",
                                          "/media/usb/.usb1/sub/u1s.wav"};
    get_filenames(false);
    std::vector<std::string> want = internal;
    want.insert(want.end(), usb.begin(), usb.end());
    EXPECT_EQ(listed_irs(), want);
    // With true the USB part comes first. Each part keeps its own order; only the two blocks swap.
    get_filenames(true);
    want = usb;
    want.insert(want.end(), internal.begin(), internal.end());
    EXPECT_EQ(listed_irs(), want);
}

// No internal files exist here, so each expected list holds stick paths alone.
TEST_F(FileLists, TheListingStickDecidesWhichSubfoldersAreSearched) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::string> want;
    } cases[] = {
        {"empty .usb1 root: .usb0 is the listing stick",
         {"/media/usb/.usb1/sub/a.wav", "/media/usb/.usb0/sub/b.wav"},
         {"/media/usb/.usb0/sub/b.wav"}},
        {"no .usb0: an empty .usb1 root lists no subfolder", {"/media/usb/.usb1/sub/a.wav"}, {}},
        {"no stick at all", {}, {}},
        {"only .usb0, empty root", {"/media/usb/.usb0/s/x.flac"}, {"/media/usb/.usb0/s/x.flac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sticks are emptied first, so no file from an earlier case is listed.
        remove_tree(root + "/media/usb/.usb0");
        remove_tree(root + "/media/usb/.usb1");
        for (const std::string& f : c.files)
            touch(f);
        get_filenames(false);
        EXPECT_EQ(listed_irs(), c.want);
    }
}

// Presets come from the internal root only (sub/never.prst is left out) and from both sticks'
// roots and subfolders; the .wav is not a preset. The order is internal root, then the .usb0 and
// .usb1 roots, then .usb0's subfolders before .usb1's, so "z/s0" precedes "a/s1". A "midi=" value
// under "[preset]" is read in any case. A missing key, a missing section or a non-number gives 0.
TEST_F(FileLists, PresetsComeFromInternalRootAndBothSticksWithTheirMidiCodes) {
    touch("/media/internal/b.prst", "[preset]\nmidi=12");
    touch("/media/internal/A.PRST", "[preset]\nname=x");
    touch("/media/internal/sub/never.prst", "[preset]\nmidi=9");
    touch("/media/usb/.usb0/u0.prst", "[PRESET]\nMIDI=3");
    touch("/media/usb/.usb1/u1.prst", "garbage");
    touch("/media/usb/.usb1/a/s1.prst", "[preset]\nmidi=5");
    touch("/media/usb/.usb0/z/s0.prst", "[preset]\nmidi=abc");
    touch("/media/usb/.usb0/z/ir.wav");
    build_preset_list();
    EXPECT_EQ(listed_presets(),
              (std::vector<std::string>{"/media/internal/A.PRST", "/media/internal/b.prst",
                                        "/media/usb/.usb0/u0.prst", "/media/usb/.usb1/u1.prst",
                                        "/media/usb/.usb0/z/s0.prst", "/media/usb/.usb1/a/s1.prst"}));
    // preset_midis runs in step with preset_names: row 0 is A.PRST, which has no midi key, so its
    // code is 0.
    EXPECT_EQ(std::vector<int>(preset_midis, preset_midis + num_presets),
              (std::vector<int>{0, 12, 3, 0, 0, 5}));
}

TEST_F(FileLists, ListsStopAtTheirLimits) {
    // 105 subfolders with one IR each: only 100 folders are searched.
    for (int i = 0; i < 105; ++i)
        touch("/media/internal/d" + std::to_string(1000 + i) + "/x.wav");
    // The folders d1000 to d1104 each hold one IR, and their names sort in number order. The count
    // must equal MAX_SUBDIRS. Strictly ascending paths show that no row is doubled.
    get_filenames(false);
    EXPECT_EQ(num_ir_files.load(), MAX_SUBDIRS);
    for (int i = 1; i < num_ir_files.load(); ++i)
        EXPECT_LT(strcmp(ir_files[i - 1], ir_files[i]), 0);

    // 10050 IRs in one folder: 10000 are listed, sorted, and the internal folders add nothing more.
    for (int i = 0; i < 10050; ++i)
        touch("/media/usb/.usb0/" + std::to_string(100000 + i) + ".wav");
    // With true, .usb0 comes first. Its 10050 names are all six-digit numbers from 100000, so byte
    // order is number order. They fill the list on their own, so row 0 is a stick path and none of
    // the 100 internal IRs fits.
    get_filenames(true);
    ASSERT_EQ(num_ir_files.load(), MAX_LISTED_FILES);
    // Strictly ascending across all 10000 rows: no duplicates and no rows out of order where the
    // cap cut in.
    for (int i = 1; i < MAX_LISTED_FILES; ++i)
        ASSERT_LT(strcmp(ir_files[i - 1], ir_files[i]), 0) << i;
    EXPECT_EQ(std::string(ir_files[0]).rfind("/media/usb/.usb0/", 0), 0u);

    // A path longer than 255 bytes is left out rather than cut.
    remove_tree(root + "/media/usb/.usb0");
    // "/media/usb/.usb1/" is 17 bytes, so this path is 17 + 234 + 4 = 255 bytes and is listed. The
    // next path is 261 bytes and must not appear at all, not even cut short.
    touch("/media/usb/.usb1/" + std::string(234, 'n') + ".wav");
    touch("/media/usb/.usb1/" + std::string(240, 'n') + ".wav");
    get_filenames(true);
    // The internal IRs from the first part are still listed, so only the .usb1 rows are compared.
    std::vector<std::string> usb1;
    for (const std::string& p : listed_irs())
        if (p.rfind("/media/usb/.usb1/", 0) == 0) usb1.push_back(p);
    EXPECT_EQ(usb1, std::vector<std::string>{"/media/usb/.usb1/" + std::string(234, 'n') + ".wav"});
}

// find_listed_path compares whole paths byte for byte and returns the row or -1. It looks only
// below the count it is given, so "B.wav" misses "b.wav".
TEST_F(FileLists, FindListedPathSeesOnlyTheCurrentList) {
    touch("/media/internal/a.wav");
    touch("/media/internal/b.wav");
    touch("/media/internal/c.wav");
    get_filenames(false);
    get_filenames(false);  // both tables have held the three files
    EXPECT_EQ(find_listed_path("/media/internal/b.wav", ir_files, num_ir_files), 1);
    EXPECT_EQ(find_listed_path("/media/internal/B.wav", ir_files, num_ir_files), -1);
    fs_unlink("/media/internal/a.wav");
    // With a.wav gone the list is b, c, so c.wav moves to row 1.
    get_filenames(false);
    // "c.wav" still sits in row 2 of the table, past the count.
    EXPECT_EQ(find_listed_path("/media/internal/c.wav", ir_files, num_ir_files), 1);
    EXPECT_STREQ(ir_files[2], "/media/internal/c.wav");
    // With a count of 1 only row 0 (b.wav) is searched, so c.wav is not found even though rows 1
    // and 2 hold it.
    EXPECT_EQ(find_listed_path("/media/internal/c.wav", ir_files, 1), -1);
}

// The next recording path uses a "rec" name on .usb0, one above the largest number listed and
// padded with zeros to six digits. The log shows that largest number as RECNUM, or -1 when no name
// counts. From the cases: "rec000010.wav" gives 10 and so rec000011; "rec000002.wav.aif" counts as
// 2; "rec12.wav" and upper-case "REC000004.wav" count for nothing; "recording.wav" counts as 0, so
// the next path is rec000001.
TEST_F(FileLists, RecordingNumbersFollowTheLargestListed) {
    struct Case {
        std::vector<std::string> names;
        const char* want;
        int recnum;
    } cases[] = {
        {{"rec000003.wav", "rec000010.wav", "hall.wav"}, "/media/usb/.usb0/rec000011.wav", 10},
        {{"rec12.wav", "rec000002.wav.aif"}, "/media/usb/.usb0/rec000003.wav", 2},
        {{"rec12.wav", "REC000004.wav"}, "/media/usb/.usb0/rec000000.wav", -1},
        {{"recording.wav"}, "/media/usb/.usb0/rec000001.wav", 0},
        {{}, "/media/usb/.usb0/rec000000.wav", -1},
    };
    for (const Case& c : cases) {
        remove_tree(root + "/media/usb/.usb0");
        // The stick folder is made even when there are no files, so choose_usb_for_writing still
        // picks .usb0 and returns 1.
        fs_mkdir("/media/usb/.usb0", 0755);
        for (const std::string& n : c.names)
            touch("/media/usb/.usb0/" + n);
        get_filenames(false);
        ASSERT_EQ(choose_usb_for_writing(), 1);
        char path[PATH_BYTES];
        // Discards earlier output, so out holds only what next_recording_path printed.
        take_log();
        next_recording_path(path);
        const std::string out = take_log();
        EXPECT_STREQ(path, c.want);
        EXPECT_NE(out.find("RECNUM [" + std::to_string(c.recnum) + "]"), std::string::npos) << out;
    }
}

// The main thread rebuilds the list between two media trees while another thread copies paths out of it:
// every copy is a whole path of one of the two lists, never a mix or a half-written row.
TEST_F(FileLists, ARebuildSwapsInWholeListsUnderAReader) {
    // names holds every path either list can contain. touch of names[size - 2] makes only the
    // internal files, so the first build lists internal storage alone.
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("/media/internal/long_name_of_response_number_" + std::to_string(i) +
                        "_aaaaaaaa.wav");
        names.push_back("/media/usb/.usb0/x" + std::to_string(i) + ".wav");
        touch(names[names.size() - 2]);
    }
    get_filenames(false);
    std::atomic<bool> done{false};
    std::atomic<long> copies{0}, torn{0};
    std::thread reader([&] {
        char path[PATH_BYTES];
        for (int i = 0; !done.load(); i = (i + 7) % 80) {
            // i walks 0, 7, 14 and so on, modulo 80, and is folded into the live count. std::max
            // keeps the divisor at least 1 when the list is empty. A false return is not counted
            // as a copy. Each copy must equal some whole path in names; a miss counts as torn.
            if (!ir_list_path(i % std::max(1, ir_list_count()), path, sizeof path)) continue;
            copies.fetch_add(1);
            if (std::find(names.begin(), names.end(), path) == names.end()) torn.fetch_add(1);
        }
    });
    for (int round = 0; round < 40; ++round) {
        // The stick comes and goes: its files are listed after internal storage's, in rows of their own.
        if (round % 2 == 0) {
            for (int i = 0; i < 40; ++i)
                touch("/media/usb/.usb0/x" + std::to_string(i) + ".wav");
        } else {
            // Removing the stick folder drops its 40 rows on the next build, so the count
            // alternates between 40 and 80 while the reader runs.
            remove_tree(host_path("/media/usb/.usb0"));
        }
        get_filenames(false);
    }
    done.store(true);
    reader.join();
    // A positive copy count shows that the reader really ran alongside the rebuilds; torn must
    // stay 0.
    EXPECT_GT(copies.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
