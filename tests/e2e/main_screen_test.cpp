// The main screen and the main loop through orvo-sim's emulated panel: the first frame, the first media
// scan's message and its poll, the flush rule, and the backlight commands on the panel line.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

const std::string SIM = ORVO_SIM_PATH;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The PNG writer expands RGB565 by repeating the top bits.
constexpr Rgb WHITE = {255, 255, 255};
constexpr Rgb BLACK = {0, 0, 0};
constexpr Rgb SLOT_A = {255, 32, 0};     // 0xF900
constexpr Rgb WAVE_GREY = {16, 16, 16};  // 0x1082, the waveform at wave contrast 0

struct Image {
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * 128 + static_cast<size_t>(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    int count(int x0, int y0, int x1, int y1, Rgb colour) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += at(x, y) == colour;
        return n;
    }
    bool blank() const { return count(0, 0, 128, 128, BLACK) == 128 * 128; }
    // The message box: white frame with its open corner, black inside.
    bool message_box() const {
        return at(10, 50) == WHITE && at(118, 76) == WHITE && at(117, 77) == WHITE && at(118, 77) == BLACK &&
               at(12, 52) == BLACK && count(14, 60, 118, 68, WHITE) > 0;
    }
};

bool read_png(const std::string& path, Image* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    if (image.width != 128 || image.height != 128) {
        png_image_free(&image);
        return false;
    }
    out->rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

std::vector<std::string> frame_files(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind("frame_", 0) == 0) names.push_back(dir + "/" + e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool wait_for_text(const std::string& path, const std::string& text, double timeout_s) {
    for (double t = 0; t < timeout_s; t += 0.05) {
        if (read_file(path).find(text) != std::string::npos) return true;
        usleep(50000);
    }
    return false;
}

// Seconds since start on the first log line containing text, or -1.
double log_time(const std::string& log, const std::string& text) {
    const size_t at = log.find(text);
    if (at == std::string::npos) return -1.0;
    const size_t line = log.rfind('\n', at);
    const size_t t = log.find("t[", line == std::string::npos ? 0 : line);
    return t == std::string::npos ? -1.0 : atof(log.c_str() + t + 2);
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(MainScreenSim, FirstFrameFirstScanAndItsPollOnThePanel) {
    const std::string dir = make_temp_dir();
    RunningProgram sim = start_program({SIM, "--fast", "--root", dir + "/root", "--frames", dir + "/frames",
                                        "--panel-log", dir + "/panel.log"},
                                       dir);
    const bool polled = wait_for_text(sim.out_path, "FILE LIST POLL", 60);
    kill(sim.pid, SIGTERM);
    ChildResult r = wait_program(sim, 60);
    ASSERT_TRUE(polled) << r.out;
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);

    // The poll comes 99 frames (1.65 s at 60 Hz) after the trigger; a late frame only makes it later.
    const double trigger = log_time(r.out, "MEDIACHANGE TRIGGER");
    const double poll = log_time(r.out, "FILE LIST POLL");
    ASSERT_GT(trigger, 1.9);
    EXPECT_GE(poll - trigger, 1.6);
    EXPECT_LT(poll - trigger, 5.0);  // an instrumented build's frames run late
    EXPECT_EQ(occurrences(r.out, "FILE LIST REFRESH"), 0);

    const std::vector<std::string> files = frame_files(dir + "/frames");
    std::vector<Image> frames(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(read_png(files[i], &frames[i])) << files[i];
    size_t first = 0;
    while (first < frames.size() && frames[first].blank())
        ++first;
    ASSERT_LT(first, frames.size());
    // The first drawn frame is the main screen: slot letter, file name over the last two rows, status line.
    const Image& main = frames[first];
    EXPECT_FALSE(main.message_box());
    EXPECT_GT(main.count(112, 8, 120, 16, SLOT_A), 5);
    EXPECT_GT(main.count(0, 112, 128, 120, WHITE), 20) << "\"DEMO_HALL.WAV\" from (0, 112)";
    EXPECT_GT(main.count(0, 0, 80, 8, WHITE), 20) << "the length on the status line";

    size_t box = first;
    while (box < frames.size() && !frames[box].message_box())
        ++box;
    ASSERT_LT(box, frames.size()) << "no frame shows \"READING USB..\"";
    // Two seconds of a still screen (120 frames at 60 Hz) flushed only the few frames that changed; how
    // many of those there are depends on when the first response finished loading on a busy host.
    EXPECT_LT(box, 40u);
    // Just before the scan: the demo IR's waveform fills its bands, under the envelope's flat top.
    const Image& before = frames[box - 1];
    int wave_columns = 0;
    for (int x = 0; x < 128; ++x)
        wave_columns += before.count(x, 16, x + 1, 112, WAVE_GREY) > 0;
    EXPECT_GT(wave_columns, 100);
    EXPECT_GT(before.count(0, 0, 128, 1, SLOT_A), 100);
    // Every frame of the countdown to the poll is flushed.
    EXPECT_GE(frames.size() - box, 99u);

    // The screensaver's first tick lights the backlight; with the start-up "30s" nothing darkens it here.
    const std::string panel = read_file(dir + "/panel.log");
    EXPECT_EQ(occurrences(panel, "BACKLIGHT on"), 1) << panel;
    EXPECT_EQ(occurrences(panel, "BACKLIGHT off"), 0) << panel;
    remove_tree(dir);
}

}  // namespace
