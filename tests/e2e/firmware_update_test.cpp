// Firmware from a stick in orvo-sim: a package made and signed by scripts/make_firmware.sh with the
// sandbox's test key is offered after the stick's scan, the encoder push installs it as the current release,
// and the unit ends with "PLEASE RESET...." on its panel and the file gone from the stick; the same package
// without its signature, signed by another key or changed by a byte is refused, stays, and is offered again
// after the next scan.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/screen_text.h"
#include "support/wav_fixture.h"

namespace {

const std::string SIM = ORVO_SIM_PATH;
const std::string MAKE_FIRMWARE = std::string(ORVO_SOURCE_DIR) + "/scripts/make_firmware.sh";
const std::string PACKAGE = "SOLVAR_fw_3.3.0.zip";
const std::string APPS = SIM.substr(0, SIM.rfind('/'));

// The text rows of a frame the emulated panel showed.
struct Frame {
    std::vector<uint8_t> rgb;
    std::string row(int y) const { return screen_text_row_at_rgb(rgb.data(), y); }
};

std::vector<Frame> read_frames(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("frame_", 0) == 0) names.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<Frame> frames;
    for (const std::string& name : names) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, name.c_str())) continue;
        image.format = PNG_FORMAT_RGB;
        Frame f;
        f.rgb.resize(PNG_IMAGE_SIZE(image));
        if (image.width == 128 && image.height == 128 &&
            png_image_finish_read(&image, nullptr, f.rgb.data(), 0, nullptr) != 0)
            frames.push_back(std::move(f));
        else
            png_image_free(&image);
    }
    return frames;
}

bool any_frame_reads(const std::vector<Frame>& frames, int y0, const std::string& row0, int y1,
                     const std::string& row1) {
    return std::any_of(frames.begin(), frames.end(),
                       [&](const Frame& f) { return f.row(y0) == row0 && f.row(y1) == row1; });
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class FirmwareUpdateSim : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
        root = dir + "/root";
        stick = dir + "/stick";
        // A first start gives the fresh sandbox its installer, release tool and test key pair.
        const ChildResult first = run_program({SIM, "--fast", "--root", root, "--seconds", "0.2"}, dir, 120);
        ASSERT_TRUE(first.exited && first.status == 0) << first.err;
        ASSERT_TRUE(exists(root + "/firmware-test.key"));
        ASSERT_TRUE(exists(root + "/etc/orvo/firmware.pub"));
        ASSERT_TRUE(exists(root + "/usr/libexec/orvo/install_rolled.sh"));
        std::ofstream(dir + "/orvo") << "#!/bin/sh\necho the new unit\n";
        // An IR beside the package ends the stick's scan at its first poll.
        ASSERT_EQ(mkdir(stick.c_str(), 0755), 0);
        ASSERT_TRUE(
            write_wav(stick + "/room.wav", signal_24bit(4800, 3), 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
        const ChildResult made =
            run_program({MAKE_FIRMWARE, dir + "/orvo", "3.3.0", root + "/firmware-test.key", stick}, dir, 60);
        ASSERT_TRUE(made.exited && made.status == 0) << made.out << made.err;
        ASSERT_TRUE(exists(stick + "/" + PACKAGE + ".minisig"));
    }
    void TearDown() override { remove_tree(dir); }

    ChildResult run_sim(const std::string& script, const char* seconds) {
        std::ofstream(dir + "/script.txt") << script;
        return run_program({SIM, "--fast", "--root", root, "--seconds", seconds, "--panel",
                            dir + "/script.txt", "--frames", dir + "/frames"},
                           dir, 240);
    }
    std::string dir, root, stick;
};

TEST_F(FirmwareUpdateSim, ASignedPackageIsOfferedAndInstalled) {
    const ChildResult r = run_sim("at 1.0 stick-plug usb0 " + stick +
                                      "\n"
                                      "at 3.0 press 4\n"
                                      "at 3.1 release 4\n",
                                  "30");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("FOUND FW FILE [/media/usb/.usb0/" + PACKAGE + "] version [3.3.0]"),
              std::string::npos)
        << r.out;
    const size_t done = r.out.find("FW UPDATE SUCCEEDED, PLEASE RESET..");
    ASSERT_NE(done, std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("main loop now quitting..", 0), r.out.find("main loop now quitting..", done))
        << "the install, not the end of the run, ended the unit";

    const std::vector<Frame> frames = read_frames(dir + "/frames");
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(any_frame_reads(frames, 0, "NOW 3.2.0", 8, "NEW 3.3.0"));
    EXPECT_EQ(frames.back().row(0), "PLEASE RESET....");
    EXPECT_EQ(frames.back().row(8), "");
    EXPECT_EQ(frames.back().row(60), "") << "the last picture holds a message box (\"READING USB..\")";

    EXPECT_FALSE(exists(root + "/media/usb/.usb0/" + PACKAGE));
    EXPECT_FALSE(exists(root + "/media/usb/.usb0/" + PACKAGE + ".minisig"));
    EXPECT_TRUE(exists(root + "/media/usb/.usb0/room.wav"));
    char target[256] = "";
    ASSERT_GT(readlink((root + "/opt/orvo/current").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "releases/3.3.0");
    EXPECT_EQ(read_file(root + "/opt/orvo/releases/3.3.0/orvo"), read_file(dir + "/orvo"));
    EXPECT_EQ(read_file(root + "/opt/orvo/releases/3.3.0/RELEASE"), "3.3.0\n");
}

// The sandbox's own installer and key are never written over; a public key that is missing is made again
// from the test key that is there, so packages signed with it stay good.
TEST_F(FirmwareUpdateSim, AStartKeepsTheSandboxsOwnKeyAndInstaller) {
    const std::string installer = root + "/usr/libexec/orvo/install_rolled.sh";
    const std::string pub = root + "/etc/orvo/firmware.pub";
    const std::string test_pub = read_file(pub);
    const std::string own_installer = "#!/bin/sh\nexit 7\n";
    const std::string own_pub = "untrusted comment: a key of my own\n";
    std::ofstream(installer) << own_installer;
    std::ofstream(pub) << own_pub;
    const std::vector<std::string> start = {SIM, "--fast", "--root", root, "--seconds", "0.2"};
    ChildResult r = run_program(start, dir, 120);
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(read_file(installer), own_installer);
    EXPECT_EQ(read_file(pub), own_pub);

    ASSERT_EQ(unlink(pub.c_str()), 0);
    r = run_program(start, dir, 120);
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(read_file(pub), test_pub);
}

// The line of text that holds what, or "" when none does.
std::string line_with(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    if (at == std::string::npos) return "";
    const size_t begin = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end == std::string::npos ? std::string::npos : end - (begin + 1));
}

// Each refusal: a WARN with the reason, "UPDATE REFUSED!!" and the reason on the panel, the installer never
// started, the file left on the stick and offered again after the next scan.
TEST_F(FirmwareUpdateSim, AFileNotSignedByTheUnitsKeyIsRefused) {
    const std::string package = stick + "/" + PACKAGE;
    const std::string signed_package = read_file(package);
    const std::string signature = read_file(package + ".minisig");
    // Another sandbox's test key is a key the unit does not know.
    const std::string other_root = dir + "/other-root";
    const ChildResult other =
        run_program({SIM, "--fast", "--root", other_root, "--seconds", "0.2"}, dir, 120);
    ASSERT_TRUE(other.exited && other.status == 0) << other.err;
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* warned;  // the log's reason
        const char* said;    // the panel's second row
    };
    const Case cases[] = {
        {"unsigned", [&] { ASSERT_EQ(unlink((package + ".minisig").c_str()), 0); },
         "REFUSED: no signature [/media/usb/.usb0/SOLVAR_fw_3.3.0.zip.minisig]", "NOT SIGNED"},
        {"signed by another key",
         [&] {
             const ChildResult made = run_program(
                 {MAKE_FIRMWARE, dir + "/orvo", "3.3.0", other_root + "/firmware-test.key", stick}, dir, 60);
             ASSERT_TRUE(made.exited && made.status == 0) << made.out << made.err;
         },
         "REFUSED: signed by another key", "BAD SIGNATURE"},
        {"tampered by one byte",
         [&] {
             std::string t = signed_package;
             t[t.size() / 2] = static_cast<char>(t[t.size() / 2] ^ 0x01);
             std::ofstream(package, std::ios::binary) << t;
         },
         "REFUSED: the signature does not match the file or its trusted comment", "BAD SIGNATURE"},
    };
    for (const Case& c : cases) {
        std::ofstream(package, std::ios::binary) << signed_package;
        std::ofstream(package + ".minisig", std::ios::binary) << signature;
        c.prepare();
        remove_tree(dir + "/frames");
        // The stick of the case before is pulled: the start's own scan would offer its file.
        remove_tree(root + "/media/usb/.usb0");
        const ChildResult r = run_sim("at 1.0 stick-plug usb0 " + stick +
                                          "\n"
                                          "at 3.0 press 4\n"
                                          "at 3.1 release 4\n"
                                          "at 4.0 key m\n",
                                      "6");
        ASSERT_TRUE(r.exited) << c.what << r.err;
        EXPECT_EQ(r.status, 0) << c.what << r.out << r.err;
        const std::string warn = line_with(r.out, c.warned);
        ASSERT_NE(warn, "") << c.what << r.out;
        EXPECT_NE(warn.find("[ORVO WARN]"), std::string::npos) << c.what << ": " << warn;
        EXPECT_NE(warn.find("FW FILE [/media/usb/.usb0/" + PACKAGE + "]"), std::string::npos) << warn;
        const size_t refused = r.out.find(c.warned);
        EXPECT_EQ(occurrences(r.out, "FOUND FW FILE"), 2) << c.what << r.out;
        EXPECT_NE(r.out.find("FOUND FW FILE", refused), std::string::npos)
            << c.what << ": not offered again after the scan";
        EXPECT_EQ(r.out.find("FW UPDATE SUCCEEDED"), std::string::npos) << c.what;
        EXPECT_EQ(r.err.find("install_rolled"), std::string::npos) << c.what << ": the installer ran";

        EXPECT_TRUE(any_frame_reads(read_frames(dir + "/frames"), 0, "UPDATE REFUSED!!", 8, c.said))
            << c.what;
        EXPECT_EQ(read_file(root + "/media/usb/.usb0/" + PACKAGE), read_file(package)) << c.what;
        EXPECT_FALSE(exists(root + "/media/internal/.firmware/update.zip")) << c.what;
        EXPECT_FALSE(exists(root + "/opt/orvo/current")) << c.what;
        EXPECT_FALSE(exists(root + "/opt/orvo/releases")) << c.what;
    }
}

// The README's firmware example, step by step as a reader types it, in an empty folder: the built programs
// stand for "build/release/apps/...", the heredoc becomes the file it names, and a step the test does not
// know fails it, so the README cannot drift from what works.
TEST(FirmwareReadme, TheExampleSignsOffersAndInstalls) {
    const std::string readme = read_file(ORVO_README_PATH);
    size_t at = readme.find("### Firmware from a stick");
    ASSERT_NE(at, std::string::npos);
    at = readme.find("```sh\n", at);
    ASSERT_NE(at, std::string::npos);
    const size_t end = readme.find("\n```", at + 6);
    std::istringstream block(readme.substr(at + 6, end - (at + 6)));
    const std::string dir = make_temp_dir();
    auto program = [](const std::string& word) {
        if (word.rfind("build/release/apps/", 0) == 0) return APPS + "/" + word.substr(19);
        if (word.rfind("scripts/", 0) == 0) return std::string(ORVO_SOURCE_DIR) + "/" + word;
        return word;
    };
    std::string log;
    int steps = 0;
    for (std::string line; std::getline(block, line);) {
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string w; in >> w && w[0] != '#';)
            words.push_back(w);
        if (words.empty() || words[0] == "./scripts/build.sh" || words[0] == "ls") continue;
        if (words[0] == "cat" && words.size() == 4 && words[1] == ">" && words[3] == "<<'END'") {
            std::string text;
            for (std::string body; std::getline(block, body) && body != "END";)
                text += body + "\n";
            ASSERT_TRUE(mkdir((dir + "/build").c_str(), 0755) == 0 || errno == EEXIST);
            std::ofstream(dir + "/" + words[2]) << text;
            continue;
        }
        ASSERT_TRUE(words[0] == "build/release/apps/orvo-sim" || words[0] == "scripts/make_firmware.sh")
            << "a step this test does not know: " << line;
        for (std::string& w : words)
            w = program(w);
        const ChildResult r = run_program_in(words, dir, 240);
        ASSERT_TRUE(r.exited && r.status == 0) << line << "\n" << r.out << r.err;
        log += r.out;
        ++steps;
    }
    EXPECT_EQ(steps, 3);
    EXPECT_NE(log.find("FOUND FW FILE [/media/usb/.usb0/SOLVAR_fw_3.3.0.zip] version [3.3.0]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("FW UPDATE SUCCEEDED, PLEASE RESET.."), std::string::npos) << log;
    char target[256] = "";
    ASSERT_GT(readlink((dir + "/build/fw-root/opt/orvo/current").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "releases/3.3.0");
    const std::vector<Frame> frames = read_frames(dir + "/build/fw-frames");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().row(0), "PLEASE RESET....");
    EXPECT_EQ(frames.back().row(60), "");
    remove_tree(dir);
}

}  // namespace
