// The unit set up from its own panel, through orvo-sim's panel script, read on its screen with
// --screen-text: the browser loads the next impulse response (heard as orvo-render renders it) and a
// preset, the menu changes a global setting that is stored and comes back after a restart, and a program
// change shows on the MIDI monitor.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

const std::string SIM = ORVO_SIM_PATH;
const std::string RENDER = ORVO_RENDER_PATH;
constexpr int RATE = 48000;
constexpr double LOOP = 4.0;  // longer than the longest demo tail, so each loop starts from silence

// A loop with a 50 ms burst of quiet noise half a second in and silence elsewhere.
std::vector<float> burst_loop() {
    std::vector<float> x = signal_24bit(static_cast<int>(LOOP * RATE), 5);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i / 2) / RATE;
        x[i] = t < 0.5 || t >= 0.55 ? 0.0f : x[i] / 4;
    }
    return x;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The first line at or after from that contains every one of the texts, or -1.
int find_line(const std::vector<std::string>& lines, std::initializer_list<const char*> texts, int from = 0) {
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
        bool all = true;
        for (const char* t : texts)
            all = all && lines[i].find(t) != std::string::npos;
        if (all) return i;
    }
    return -1;
}

class PanelScreens : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        if (!HasFailure()) remove_tree(dir);
    }
    ChildResult sim(const std::string& script, double seconds) {
        std::ofstream(dir + "/script.txt") << script;
        ChildResult r = run_program({SIM, "--fast", "--panel", dir + "/script.txt", "--root", dir + "/root",
                                     "--in", dir + "/in.wav", "--out", dir + "/out.wav", "--seconds",
                                     std::to_string(seconds), "--screen-text", dir + "/screen.txt"},
                                    dir, 240);
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        screen = lines_of(read_file(dir + "/screen.txt"));
        EXPECT_FALSE(screen.empty());
        return r;
    }
    std::string dir;
    std::vector<std::string> screen;
};

// A short push is released a few hundredths of a second after its press: under a sanitizer the audio runs
// slower than the screen's clock, and a press held for the browser's 62 frames switches the tab instead.
const char* const SETUP_SCRIPT =
    "at 0.2 raw 03 FF                 # the panel announces its TRS MIDI socket\n"
    "at 0.2 midi B0 10 7F             # no preset on CC 16; value 127: both slots on\n"
    "at 0.5 turn 1                    # opens the browser on the sample tab\n"
    "at 0.7 turn 1                    # the next file: slot A loads demo_plate\n"
    "at 0.9 press 4                   # a short push: back to the main screen\n"
    "at 0.92 release 4\n"
    "at 8.2 turn 1                    # the browser again ...\n"
    "at 8.3 press 4                   # ... held: the preset tab\n"
    "at 8.3 frames 70\n"
    "at 8.4 release 4\n"
    "at 8.5 turn 1                    # from demo_hall, the active preset, to demo_room\n"
    "at 8.6 press 4                   # a short push loads it\n"
    "at 8.62 release 4\n"
    "at 9.0 press 3                   # shift + push: the menu\n"
    "at 9.05 press 4\n"
    "at 9.1 release 4\n"
    "at 9.15 release 3\n"
    "at 9.3 press 4                   # GLOBAL SETTINGS\n"
    "at 9.35 release 4\n"
    "at 9.5 turn 1                    # AUTO EXIT ...\n"
    "at 9.6 press 4                   # ... off\n"
    "at 9.65 release 4\n"
    "at 9.8 turn 9                    # MIDI MONITOR\n"
    "at 9.9 press 4\n"
    "at 9.95 release 4\n"
    "at 10.2 midi C0 05               # program 5: no preset has it, the monitor shows it\n"
    "at 10.5 press 4                  # back to GLOBAL SETTINGS\n"
    "at 10.55 release 4\n"
    "at 10.7 turn 20                  # SAVE AND EXIT\n"
    "at 10.8 press 4\n"
    "at 10.85 release 4\n";

TEST_F(PanelScreens, BrowserMenuAndMonitorSetTheUnitUpAndTheScreenSaysSo) {
    ASSERT_TRUE(write_wav(dir + "/in.wav", burst_loop(), 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const ChildResult r = sim(SETUP_SCRIPT, 11.5);

    // The sample tab with the slot's file, then the main screen on the new file.
    const int browser = find_line(screen, {"SAMPLE  PRESET | AINTERNAL", "DEMO_HALL | DEMO_PLATE"});
    ASSERT_GE(browser, 0) << read_file(dir + "/screen.txt");
    const int plate = find_line(screen, {"LEN 2.200S", "_PLATE.WAV"}, browser);
    EXPECT_GT(plate, browser);
    EXPECT_NE(r.out.find("loading ir file [/media/internal/demo_plate.wav]"), std::string::npos);

    // The hold's markers, the preset tab, the preset loaded.
    const int markers = find_line(screen, {"SAMPLE >PRESET<"}, plate);
    const int presets =
        find_line(screen, {"SAMPLE  PRESET | PINTERNAL", "DEMO_HALL | DEMO_ROOM | DEMO_SWELL"}, markers);
    EXPECT_GT(markers, plate);
    EXPECT_GT(presets, markers);
    EXPECT_NE(r.out.find("got preset data: /media/internal/demo_room.prst"), std::string::npos);

    // The menus, the setting, the monitor.
    const int top = find_line(screen, {"3.2.0 | GLOBAL SETTINGS | PRESET SETTINGS"}, presets);
    const int off = find_line(screen, {"GLOBAL SETTINGS | DIRECT SHIFT ON | AUTO EXIT OFF"}, top);
    const int monitor =
        find_line(screen, {"MIDI MONITOR | USBMIDI INACTIVE | TRSMIDI ACTIVE | PC 5 | CHANNEL 1"}, off);
    const int saved = find_line(screen, {"3.2.0 | GLOBAL SETTINGS"}, monitor);
    EXPECT_GT(top, presets);
    EXPECT_GT(off, top);
    EXPECT_GT(monitor, off);
    EXPECT_GT(saved, monitor);
    EXPECT_NE(read_file(dir + "/root/media/internal/settings.glbl").find("auto_exit=0"), std::string::npos);

    // The second loop, long after the file changed, sounds as orvo-render renders the preset with that file.
    std::vector<float> y, rendered;
    ASSERT_TRUE(read_wav(dir + "/out.wav", &y, nullptr, nullptr));
    const ChildResult rr =
        run_program({RENDER, "--in", dir + "/in.wav", "--out", dir + "/render.wav", "--preset",
                     dir + "/root/media/internal/demo_hall.prst", "--root", dir + "/root", "--ir-a",
                     dir + "/root/media/internal/demo_plate.wav", "--tail", "0"},
                    dir, 120);
    ASSERT_EQ(rr.status, 0) << rr.err;
    ASSERT_TRUE(read_wav(dir + "/render.wav", &rendered, nullptr, nullptr));
    const size_t from = static_cast<size_t>(LOOP * RATE);
    const size_t frames = static_cast<size_t>((LOOP - 0.1) * RATE);
    ASSERT_GE(y.size(), 2 * (from + frames + 512));
    // A plain comparison, not fmax: GCC 12's arm64 vectoriser fails on an fmax reduction here at -O3.
    double peak = 0.0;
    for (size_t f = 0; f < frames; ++f) {
        const double v = fabs(static_cast<double>(rendered[2 * f]));
        if (v > peak) peak = v;
    }
    ASSERT_GT(peak, 1e-3) << "the render is silent";
    EXPECT_LT(best_lag_difference(y, from, rendered, frames, 512), 1e-6);

    // After a restart the unit reads its stored setting: the menu shows it.
    const ChildResult again =
        sim("at 0.5 press 3\nat 0.55 press 4\nat 0.6 release 4\nat 0.65 release 3\n"
            "at 0.8 press 4\nat 0.85 release 4\n",
            1.5);
    EXPECT_GE(find_line(screen, {"GLOBAL SETTINGS | DIRECT SHIFT ON | AUTO EXIT OFF"}), 0)
        << read_file(dir + "/screen.txt");
}

}  // namespace
