// Firmware on the sticks: which files are offered with which version, the updater screen's countdown and
// select, and the install of a signed file: only a good signature by the unit's key runs the installer,
// which gets the checked private copy as its one argument, whatever the stick's file is called or becomes.
#include "storage/firmware.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "display/font.h"
#include "display/gfx.h"
#include "display/lcd_panel.h"
#include "display/text.h"
#include "platform/files.h"
#include "platform/sim/lcd_bus.h"
#include "platform/sim/sandbox.h"
#include "platform/watchdog.h"
#include "storage/firmware_updater.h"
#include "storage/minisign_sign.h"
#include "support/child_process.h"
#include "support/screen_text.h"

namespace {

// Creates a file (and its folders) at a unit path.
void put(const std::string& unit_path, const std::string& bytes = "") {
    // Works the same way as touch in the lists tests: each folder on the way is made through
    // fs_mkdir with its unit path, then the file is written through host_path.
    for (size_t at = unit_path.find('/', 1); at != std::string::npos; at = unit_path.find('/', at + 1))
        fs_mkdir(unit_path.substr(0, at).c_str(), 0755);
    std::ofstream(host_path(unit_path), std::ios::binary) << bytes;
}

// Any fs_stat failure, not only a missing file, reads as false.
bool exists(const std::string& unit_path) {
    struct stat st {};
    return fs_stat(unit_path.c_str(), &st) == 0;
}

// Reads the text drawn at pixel row y of the frame buffer. With the 8x8 font set in
// FirmwareUpdate, y 0 is the first text line and y 8 the second.
std::string text_row(int y) {
    return screen_text_row_at(gfx_pixels(), y);
}

class FirmwareFiles : public ::testing::Test {
  protected:
    // Each test gets a fresh sandbox root, and stdout is captured so the updater's log can be
    // searched. TearDown ends the capture before removing the tree.
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStdout();
        remove_tree(root);
    }
    std::string root;
};

// Per these cases, a candidate starts with "SOLVAR_fw_", ends with ".zip" or ".tce" (both in any
// case) and is not hidden. The version is what lies between them, less one "_" just before the
// extension. "SOLVAR_fw.zip" is 13 bytes, one short of the 10-byte prefix plus the 4-byte
// extension.
TEST(FirmwareCandidate, NamesAndVersions) {
    struct Case {
        const char* name;
        bool candidate;
        const char* version;
    };
    const std::string long_version(120, '7');
    const Case cases[] = {
        {"SOLVAR_fw_3.2.1.zip", true, "3.2.1"},
        {"SOLVAR_fw_3.3.0_.tce", true, "3.3.0"},  // a "_" before the extension ends the version
        {"solvar_FW_4.0.0.ZIP", true, "4.0.0"},   // prefix and extension in any case
        {"SOLVAR_fw_4.0.0.tar", false, ""},
        {"SOLVAR_fw_1.zip.minisig", false, ""},
        {".SOLVAR_fw_1.zip", false, ""},
        {"other_fw_1.zip", false, ""},
        {"SOLVAR_fw.zip", false, ""},   // no room for the prefix and the extension
        {"SOLVAR_fw_.zip", true, ""},   // the "_" is the prefix's own: nothing is left for a version
        {"SOLVAR_fw__.zip", true, ""},  // ... and here the version's "_" is cut
        {"SOLVAR_fw_a_b.tce", true, "a_b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firmware_candidate(c.name), c.candidate) << c.name;
        if (!c.candidate) continue;
        char version[FIRMWARE_VERSION_BYTES];
        // firmware_version takes a whole path, so the stick folder is put in front of each name.
        firmware_version((std::string("/media/usb/.usb0/") + c.name).c_str(), version, sizeof version);
        EXPECT_STREQ(version, c.version) << c.name;
    }
    char version[FIRMWARE_VERSION_BYTES];
    // A 120-byte version comes back as its first 99 bytes: it is cut to fit the buffer rather than
    // refused.
    firmware_version(("/media/usb/.usb0/SOLVAR_fw_" + long_version + ".zip").c_str(), version,
                     sizeof version);
    EXPECT_EQ(std::string(version), long_version.substr(0, 99));
}

// find_firmware returns how many files it offers (0 or 1) and fills in path and version. Versions
// compare as text, so "3.9.0" beats "3.10.0" because '9' > '1'. On a tie .usb0 wins. An empty
// version shows as "0.0.0" yet loses even to "0.1". A version older than the running one is still
// offered. Only the sticks' roots are searched.
TEST_F(FirmwareFiles, TheOfferedFileOfEachStickSet) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        int found;
        const char* path;
        const char* version;
    };
    const Case cases[] = {
        {"by text, 3.9.0 is above 3.10.0",
         {"/media/usb/.usb0/SOLVAR_fw_3.10.0.zip", "/media/usb/.usb0/SOLVAR_fw_3.9.0.zip"},
         1,
         "/media/usb/.usb0/SOLVAR_fw_3.9.0.zip",
         "3.9.0"},
        {"the second stick alone",
         {"/media/usb/.usb1/SOLVAR_fw_4.0.0.tce"},
         1,
         "/media/usb/.usb1/SOLVAR_fw_4.0.0.tce",
         "4.0.0"},
        {"equal versions: the first stick",
         {"/media/usb/.usb1/SOLVAR_fw_4.0.0.zip", "/media/usb/.usb0/SOLVAR_fw_4.0.0.zip"},
         1,
         "/media/usb/.usb0/SOLVAR_fw_4.0.0.zip",
         "4.0.0"},
        {"an older version than the running one",
         {"/media/usb/.usb0/SOLVAR_fw_1.0.0.zip"},
         1,
         "/media/usb/.usb0/SOLVAR_fw_1.0.0.zip",
         "1.0.0"},
        {"any case",
         {"/media/usb/.usb0/solvar_FW_4.0.0.ZIP"},
         1,
         "/media/usb/.usb0/solvar_FW_4.0.0.ZIP",
         "4.0.0"},
        {"no version is reported as 0.0.0",
         {"/media/usb/.usb0/SOLVAR_fw_.zip"},
         1,
         "/media/usb/.usb0/SOLVAR_fw_.zip",
         "0.0.0"},
        {"no version loses to any",
         {"/media/usb/.usb0/SOLVAR_fw_.zip", "/media/usb/.usb1/SOLVAR_fw_0.1.zip"},
         1,
         "/media/usb/.usb1/SOLVAR_fw_0.1.zip",
         "0.1"},
        {"not a firmware file",
         {"/media/usb/.usb0/SOLVAR_fw_4.0.0.tar", "/media/usb/.usb1/hall.wav"},
         0,
         "",
         ""},
        {"in a folder of the stick", {"/media/usb/.usb0/sub/SOLVAR_fw_4.0.0.zip"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        // /media/usb is rebuilt for each case, so no stick or file from the case before remains.
        remove_tree(root + "/media/usb");
        fs_mkdir("/media/usb", 0755);
        for (const std::string& f : c.files)
            put(f, "x");
        // The buffers start empty, and when found is 0 they are not read.
        char path[PATH_BYTES] = "";
        char version[FIRMWARE_VERSION_BYTES] = "";
        ASSERT_EQ(find_firmware(path, version), c.found) << c.what;
        if (c.found == 0) continue;
        EXPECT_STREQ(path, c.path) << c.what;
        EXPECT_STREQ(version, c.version) << c.what;
    }
}

// The installer stand-in records each call's arguments, what its argument held when it read it, and may
// first overwrite the stick's file (to show that it does not matter any more).
const char* const RECORDING_INSTALLER = R"SH(#!/bin/sh
here=$(dirname "$0")
echo "call $#" >> "$here/calls"
for a in "$@"; do echo "[$a]" >> "$here/calls"; done
if [ -f "$here/replace" ]; then printf 'replaced' > "$(cat "$here/replace")"; fi
cat "$1" > "$here/received"
exit "$(cat "$here/status" 2>/dev/null || echo 0)"
)SH";

class FirmwareUpdate : public FirmwareFiles {
  protected:
    // Each test makes its own key pair and puts the public half where the updater looks. It
    // installs the recording script as the installer and makes it executable, creates .usb0, and
    // brings the display up with the 8x8 font so text_row can read its rows.
    void SetUp() override {
        FirmwareFiles::SetUp();
        ASSERT_EQ(minisign_keygen(&secret, &pub), 0);
        put(FIRMWARE_PUBLIC_KEY, minisign_public_key_text(pub));
        put(FIRMWARE_INSTALLER, RECORDING_INSTALLER);
        ASSERT_EQ(chmod(host_path(FIRMWARE_INSTALLER).c_str(), 0755), 0);
        fs_mkdir("/media/usb/.usb0", 0755);
        sim_lcd_bus_power_on();
        display_init();
        gfx_set_font(FONT_8X8);
    }
    void TearDown() override {
        // The display is closed before the base class removes the sandbox tree.
        display_close();
        FirmwareFiles::TearDown();
    }
    // The script writes calls and received, and reads replace and status, in its own folder (the
    // dirname of $0), so these reads see them only while FIRMWARE_INSTALLER lies in
    // /usr/libexec/orvo. After an unlink the tests expect "" from the missing file.
    std::string installer_file(const char* name) { return read_file(host_path("/usr/libexec/orvo/") + name); }
    // A package at the unit path with a signature beside it by the given key.
    void put_signed(const std::string& path, const std::string& content, const MinisignSecretKey& key,
                    bool prehashed = true) {
        // The signature goes in the file named by the package path plus FIRMWARE_SIGNATURE_SUFFIX;
        // prehashed false gives the form the cases call legacy. The signature covers content, so
        // writing other bytes to path afterwards leaves a signature that no longer matches.
        put(path, content);
        put(path + FIRMWARE_SIGNATURE_SUFFIX,
            minisign_sign(key, reinterpret_cast<const uint8_t*>(content.data()), content.size(), prehashed,
                          "timestamp:1\tfile:package"));
    }
    // Shows the offer, presses select and takes the step that acts on it.
    int offer_and_select(const std::string& path) {
        // The first step shows the offer and must return 0. After select, the second step acts: it
        // returns 1 for an install and -1 for a refusal or a failed install.
        firmware_updater_reset();
        EXPECT_EQ(firmware_updater_step("3.3.0", path.c_str()), 0);
        firmware_updater_select();
        return firmware_updater_step("3.3.0", path.c_str());
    }
    // secret signs the packages; pub is the key the unit is given.
    MinisignSecretKey secret{};
    MinisignPublicKey pub{};
};

TEST_F(FirmwareUpdate, OnlyAGoodSignatureByTheUnitsKeyRunsTheInstaller) {
    const std::string path = "/media/usb/.usb0/SOLVAR_fw_3.3.0.zip";
    // The package is 300003 bytes; the tampered case changes byte 150000 after signing.
    const std::string package = std::string(300000, 'p') + "end";
    MinisignSecretKey other{};
    MinisignPublicKey other_pub{};
    ASSERT_EQ(minisign_keygen(&other, &other_pub), 0);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        int result;
        const char* said;  // the refusal's reason on the screen's second row
    };
    const std::string sig = path + FIRMWARE_SIGNATURE_SUFFIX;
    const Case cases[] = {
        {"good", [&] { put_signed(path, package, secret); }, 1, ""},
        {"good, legacy form", [&] { put_signed(path, package, secret, false); }, 1, ""},
        {"tampered by one byte",
         [&] {
             put_signed(path, package, secret);
             std::string t = package;
             t[150000] = 'q';
             put(path, t);
         },
         -1, "BAD SIGNATURE"},
        {"signed by another key", [&] { put_signed(path, package, other); }, -1, "BAD SIGNATURE"},
        {"signature of another file",
         [&] {
             put_signed(path, package + "other", secret);
             put(path, package);
         },
         -1, "BAD SIGNATURE"},
        {"truncated signature",
         [&] {
             put_signed(path, package, secret);
             const std::string s = read_file(host_path(sig));
             put(sig, s.substr(0, s.size() - 30));
         },
         -1, "BAD SIGNATURE"},
        {"garbage signature",
         [&] {
             put(path, package);
             put(sig, std::string(200, '\x7f'));
         },
         -1, "BAD SIGNATURE"},
        {"no signature", [&] { put(path, package); }, -1, "NOT SIGNED"},
        {"no public key",
         [&] {
             put_signed(path, package, secret);
             fs_unlink(FIRMWARE_PUBLIC_KEY);
         },
         -1, "NO UPDATE KEY"},
    };
    for (const Case& c : cases) {
        // Each case starts with no package, no signature and no call record, and with the public
        // key back in place, because the last case deletes it.
        fs_unlink(path.c_str());
        fs_unlink(sig.c_str());
        fs_unlink("/usr/libexec/orvo/calls");
        put(FIRMWARE_PUBLIC_KEY, minisign_public_key_text(pub));
        c.prepare();
        watchdog_feed();
        ASSERT_EQ(offer_and_select(path), c.result) << c.what;
        EXPECT_EQ(firmware_updater_state(), UPDATER_FINISHED) << c.what;
        // Copying, checking and installing hold up the main loop: the watchdog was told to wait.
        EXPECT_EQ(sim_watchdog_stretch(), UPDATER_WATCHDOG_SECONDS) << c.what;
        const std::string calls = installer_file("calls");
        // On success the installer ran once with one argument, the host path of the private copy.
        // It read exactly the signed bytes, and both the package and its signature were removed
        // from the stick. The screen asks for a reset and no outcome text is set.
        if (c.result == 1) {
            EXPECT_EQ(calls, "call 1\n[" + host_path("/media/internal/.firmware/update.zip") + "]\n")
                << c.what;
            EXPECT_EQ(installer_file("received"), package) << c.what;
            EXPECT_FALSE(exists(path) || exists(sig)) << c.what << ": the installed file stays on the stick";
            EXPECT_EQ(text_row(0), "PLEASE RESET....") << c.what;
            EXPECT_EQ(firmware_updater_outcome(), nullptr);
        } else {
            EXPECT_EQ(calls, "") << c.what << ": the installer ran";
            EXPECT_TRUE(exists(path)) << c.what << ": a refused file stays for the next offer";
            EXPECT_EQ(text_row(0), "UPDATE REFUSED!!") << c.what;
            EXPECT_EQ(text_row(8), c.said) << c.what;
            EXPECT_STREQ(firmware_updater_outcome(), c.said) << c.what;
        }
        // The private copy is removed whatever the result.
        EXPECT_FALSE(exists("/media/internal/.firmware/update.zip")) << c.what << ": the copy is left behind";
    }
    // The two good cases installed, so firmware_installed reports an install.
    EXPECT_TRUE(firmware_installed());
    // The whole log since SetUp is read at once, and capture restarts so TearDown still has one to
    // end.
    const std::string log = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    EXPECT_NE(log.find("REFUSED: signed by another key"), std::string::npos) << log;
    EXPECT_NE(log.find("REFUSED: no signature"), std::string::npos) << log;
    EXPECT_NE(log.find("REFUSED: no usable public key [/etc/orvo/firmware.pub]"), std::string::npos) << log;
    EXPECT_NE(log.find("FW UPDATE SUCCEEDED, PLEASE RESET.."), std::string::npos) << log;
    // The private folder is the unit's alone.
    struct stat st {};
    // The private folder must be mode 0700: only its owner can read, write or enter it.
    ASSERT_EQ(fs_stat("/media/internal/.firmware", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Names that a shell would take apart or expand reach the installer as nothing but the copy's path, and do
// nothing else: no file is made, and the stick's other files stay.
TEST_F(FirmwareUpdate, HostileNamesAreOnlyNames) {
    // The working folder moves to a fresh temp dir, so a stray "touch" from any name would leave
    // its file where the checks below look. The old folder is restored at the end.
    const std::string cwd = make_temp_dir();
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    const char* const names[] = {"SOLVAR_fw_1;touch x;.zip", "SOLVAR_fw_1 $(touch y) 2.zip",
                                 "SOLVAR_fw_`touch z`.tce", "SOLVAR_fw_*.zip",
                                 "SOLVAR_fw_1 && touch w || .zip"};
    for (const char* name : names) {
        // keep.wav is put back each round and must survive the removal of the installed package,
        // including the one named with "*".
        put("/media/usb/.usb0/keep.wav", "k");
        const std::string path = std::string("/media/usb/.usb0/") + name;
        put_signed(path, std::string("package of ") + name, secret);
        fs_unlink("/usr/libexec/orvo/calls");
        char found[PATH_BYTES];
        char version[FIRMWARE_VERSION_BYTES];
        // Each good install removes its package, so the only candidate is this round's file, and
        // find_firmware must hand back exactly its name.
        ASSERT_EQ(find_firmware(found, version), 1);
        ASSERT_EQ(std::string(found), path);
        ASSERT_EQ(offer_and_select(found), 1) << name;
        // The last four bytes are ".zip" or ".tce"; the private copy is named update plus that
        // extension.
        const std::string ext = std::string(name).substr(std::string(name).size() - 4);
        EXPECT_EQ(installer_file("calls"),
                  "call 1\n[" + host_path("/media/internal/.firmware/update" + ext) + "]\n")
            << name;
        EXPECT_EQ(installer_file("received"), std::string("package of ") + name);
        EXPECT_TRUE(exists("/media/usb/.usb0/keep.wav")) << name;
        EXPECT_FALSE(exists(path)) << name;
    }
    // None of the files a shell would have made may exist, whether in the temp cwd, at the unit
    // root or on the stick.
    for (const char* made : {"x", "y", "z", "w"}) {
        EXPECT_NE(access((cwd + "/" + made).c_str(), F_OK), 0) << made;
        EXPECT_FALSE(exists(std::string("/") + made)) << made;
        EXPECT_FALSE(exists(std::string("/media/usb/.usb0/") + made)) << made;
    }
    ASSERT_EQ(chdir(before), 0);
    remove_tree(cwd);
}

// The stick's file replaced once it was checked (here by the installer itself, first thing): the installer
// still reads what was signed.
TEST_F(FirmwareUpdate, TheInstallerGetsTheCheckedCopy) {
    const std::string path = "/media/usb/.usb0/SOLVAR_fw_3.3.0.zip";
    put_signed(path, "the signed package", secret);
    // The replace file holds the stick file's host path. The script overwrites that file with
    // "replaced" before it reads its argument, yet received still holds the signed text, because
    // its argument is the copy.
    put("/usr/libexec/orvo/replace", host_path(path));
    ASSERT_EQ(offer_and_select(path), 1);
    EXPECT_EQ(installer_file("received"), "the signed package");
}

TEST_F(FirmwareUpdate, AFailedInstallOrAnOversizedFileKeepsTheFile) {
    const std::string path = "/media/usb/.usb0/SOLVAR_fw_3.3.0.zip";
    put_signed(path, "package", secret);
    // With status set, the script exits 3. The step returns -1, the screen and the outcome say the
    // update failed, the log gives the code, the package stays and the copy is gone.
    put("/usr/libexec/orvo/status", "3");
    EXPECT_EQ(offer_and_select(path), -1);
    EXPECT_EQ(text_row(0), "UPDATE FAILED?!!");
    EXPECT_STREQ(firmware_updater_outcome(), "UPDATE FAILED");
    EXPECT_TRUE(exists(path));
    EXPECT_FALSE(exists("/media/internal/.firmware/update.zip"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    EXPECT_NE(log.find("UPDATE FAILED? ret [3]"), std::string::npos) << log;

    // One byte over the bound: refused before anything is copied (a sparse file, signed as it is).
    fs_unlink("/usr/libexec/orvo/status");
    fs_unlink("/usr/libexec/orvo/calls");
    // The package is cut to length 0 and then extended by ftruncate to FIRMWARE_MAX_BYTES + 1
    // without writing data. The size refusal shows TOO LARGE on the second row, and no installer
    // call is recorded.
    const int fd = fs_open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, FIRMWARE_MAX_BYTES + 1), 0);
    close(fd);
    EXPECT_EQ(offer_and_select(path), -1);
    EXPECT_EQ(text_row(8), "TOO LARGE");
    EXPECT_EQ(installer_file("calls"), "");
}

// A name whose last "." follows its last "_" stays on the stick after a good install.
TEST_F(FirmwareUpdate, AnUnderscoreBeforeTheExtensionKeepsTheFile) {
    // The install itself succeeds and returns 1; only the removal from the stick is left out.
    // Compare the ".zip" name in the first test, which is removed.
    const std::string path = "/media/usb/.usb0/SOLVAR_fw_3.3.0_.tce";
    put_signed(path, "package", secret);
    EXPECT_EQ(offer_and_select(path), 1);
    EXPECT_TRUE(exists(path));
}

TEST_F(FirmwareUpdate, TheCountdownAndALateSelect) {
    const std::string path = "/media/usb/.usb0/SOLVAR_fw_3.3.0.zip";
    put_signed(path, "package", secret);
    // Counts white pixels in the bottom 8 rows (y 120 to 127) of the 128-wide frame buffer, where
    // the countdown bar is drawn.
    auto bar_pixels = [] {
        int n = 0;
        for (int y = 120; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                n += gfx_pixels()[y * 128 + x] == COLOUR_WHITE;
        return n;
    };
    watchdog_feed();
    firmware_updater_reset();
    // The first step draws the offer: the running version beside NOW, the version passed as the
    // first argument beside NEW, the prompt, and a full bar of 128 x 8 pixels.
    ASSERT_EQ(firmware_updater_step("3.3.0", path.c_str()), 0);
    EXPECT_EQ(text_row(0), "NOW 3.2.0");
    EXPECT_EQ(text_row(8), "NEW 3.3.0");
    EXPECT_EQ(text_row(24), "  PRESS SELECT");
    EXPECT_EQ(text_row(32), "   TO  UPDATE");
    EXPECT_EQ(bar_pixels(), 128 * 8);
    int frames = 0;
    // Each further step is one frame. The loop ends when a step returns non-zero, or after 2000
    // frames as a guard. The counted frames must equal UPDATER_COUNTDOWN_FRAMES, and at frame 500
    // the bar must be within 16 pixels of half full.
    while (firmware_updater_step("3.3.0", path.c_str()) == 0 && frames < 2000) {
        ++frames;
        if (frames == 500) {
            EXPECT_NEAR(bar_pixels(), 64 * 8, 8 * 2) << "half the time, half the bar";
        }
    }
    EXPECT_EQ(frames, UPDATER_COUNTDOWN_FRAMES);
    // Once the offer lapses, the bar is empty, no outcome text is set and the watchdog interval
    // was never stretched.
    EXPECT_EQ(bar_pixels(), 0);
    EXPECT_EQ(firmware_updater_outcome(), nullptr) << "a lapsed offer says nothing";
    EXPECT_EQ(sim_watchdog_stretch(), 0u) << "an offer alone keeps the watchdog's interval";
    // Select after the offer lapsed: nothing until the next offer.
    firmware_updater_select();
    EXPECT_EQ(firmware_updater_step("3.3.0", path.c_str()), 0);
    EXPECT_EQ(installer_file("calls"), "");
    // Selected during the countdown: one install, and no other on the steps after it.
    firmware_updater_reset();
    // reset starts a new offer. The first step shows it, and ten more steps run the countdown
    // before select.
    firmware_updater_step("3.3.0", path.c_str());
    for (int i = 0; i < 10; ++i)
        firmware_updater_step("3.3.0", path.c_str());
    firmware_updater_select();
    EXPECT_EQ(firmware_updater_step("3.3.0", path.c_str()), 1);
    // A second select after the install gives 0, and the call record still holds the single call.
    firmware_updater_select();
    EXPECT_EQ(firmware_updater_step("3.3.0", path.c_str()), 0);
    EXPECT_EQ(installer_file("calls"),
              "call 1\n[" + host_path("/media/internal/.firmware/update.zip") + "]\n");
}

}  // namespace
