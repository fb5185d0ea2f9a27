// The README's example of the two editors, run with a sound file of the test's own as input: the EQ editor
// raises a band and the screen says so, the naming editor stores the patch as a typed name and saves a
// recording by name, and the output after the EQ change is what orvo-render makes of the stored preset.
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
const std::string README = ORVO_README_PATH;
constexpr char SECTION[] = "### Naming presets and shaping the EQ";
constexpr int RATE = 48000;
constexpr double LOOP = 4.0;  // longer than the demo tails: each loop starts from silence

// The section's first fenced block that begins with an orvo-sim command.
std::string readme_script() {
    const std::string text = read_file(README);
    size_t at = text.find(SECTION);
    while (at != std::string::npos) {
        at = text.find("\n```\n", at);
        if (at == std::string::npos) break;
        const size_t start = at + 5;
        const size_t end = text.find("\n```", start);
        if (end == std::string::npos) break;
        if (text.compare(start, 11, "# orvo-sim ") == 0) return text.substr(start, end - start + 1);
        at = end + 4;
    }
    return "";
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int find_line(const std::vector<std::string>& lines, std::initializer_list<const char*> texts, int from) {
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
        bool all = true;
        for (const char* t : texts)
            all = all && lines[i].find(t) != std::string::npos;
        if (all) return i;
    }
    return -1;
}

// A 50 ms burst of quiet noise half a second into each loop, silence elsewhere.
std::vector<float> burst_loop() {
    std::vector<float> x = signal_24bit(static_cast<int>(LOOP * RATE), 7);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i / 2) / RATE;
        x[i] = t < 0.5 || t >= 0.55 ? 0.0f : x[i] / 4;
    }
    return x;
}

// The largest difference between the unit's second loop and a render of one loop, at the best lag. The
// first quarter second is left out: there the unit still plays the last of the first loop's hall tail,
// which a render that starts from silence does not have; the burst and all it sets off come after it.
double second_loop_error(const std::vector<float>& played, const std::vector<float>& rendered) {
    const size_t skip = static_cast<size_t>(0.25 * RATE);
    const size_t from = static_cast<size_t>(LOOP * RATE) + skip;
    const size_t frames = static_cast<size_t>((LOOP - 0.35) * RATE);
    if (played.size() < 2 * (from + frames + 512) || rendered.size() < 2 * (skip + frames)) return INFINITY;
    double best = INFINITY;
    for (int lag = 0; lag <= 512; ++lag) {
        double worst = 0.0;
        for (size_t f = 0; f < frames && worst < best; ++f)
            for (int ch = 0; ch < 2; ++ch)
                worst = fmax(worst, fabs(static_cast<double>(played[2 * (from + f + lag) + ch]) -
                                         rendered[2 * (skip + f) + ch]));
        best = fmin(best, worst);
    }
    return best;
}

class ReadmeEditors : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        if (!HasFailure()) remove_tree(dir);
    }
    std::vector<float> render(const std::string& preset) {
        const ChildResult r = run_program({RENDER, "--in", dir + "/in.wav", "--out", dir + "/render.wav",
                                           "--preset", preset, "--root", dir + "/" + root, "--tail", "0"},
                                          dir, 120);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<float> y;
        EXPECT_TRUE(read_wav(dir + "/render.wav", &y, nullptr, nullptr));
        return y;
    }
    std::string dir;
    std::string root = "orvo-sandbox";
};

TEST_F(ReadmeEditors, TheScriptShapesAnEqBandStoresANamedPresetAndSavesANamedRecording) {
    const std::string script = readme_script();
    ASSERT_FALSE(script.empty()) << "no orvo-sim script in the README's section";
    std::vector<std::string> argv = words_of(script.substr(2, script.find('\n') - 2));
    ASSERT_EQ(argv[0], "orvo-sim");
    argv[0] = SIM;
    std::string script_name, screen_name;
    for (size_t i = 1; i + 1 < argv.size(); ++i) {
        if (argv[i] == "--panel") script_name = argv[i + 1];
        if (argv[i] == "--screen-text") screen_name = argv[i + 1];
        if (argv[i] == "--root") root = argv[i + 1];
    }
    ASSERT_FALSE(script_name.empty());
    ASSERT_FALSE(screen_name.empty());
    std::ofstream(dir + "/" + script_name) << script;
    ASSERT_TRUE(write_wav(dir + "/in.wav", burst_loop(), 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    for (const char* extra : {"--in", "in.wav", "--out", "out.wav"})
        argv.push_back(extra);
    const ChildResult r = run_program_in(argv, dir, 240);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;

    // The editors' screens in their order.
    const std::vector<std::string> screen = lines_of(read_file(dir + "/" + screen_name));
    const int hpf = find_line(screen, {"A EQUALIZER | HPF 1 2 3 4 EXIT", "FREQ        RESO"}, 0);
    const int bell = find_line(screen, {"A EQUALIZER", "MODE: BELL", "FREQ  GAIN  QFAC", "0.00"}, hpf);
    const int raised = find_line(screen, {"A EQUALIZER", "MODE: BELL", "FREQ  GAIN  QFAC", " 18.0 "}, bell);
    const int offered =
        find_line(screen, {"NAME PRESET: | ----------------", "| DEMO_HALL | CANCEL"}, raised);
    const int typed = find_line(screen, {"NAME PRESET:", "| DEMO-HALL | CANCEL"}, offered);
    const int stored = find_line(screen, {"PRESET STORED | A"}, typed);
    const int recording = find_line(screen, {"NAME RECORDING:", "| AUDIO_0000 | CANCEL"}, stored);
    const int listed = find_line(screen, {"UDIO_0000.WAV"}, recording);
    const std::string all = read_file(dir + "/" + screen_name);
    EXPECT_GE(hpf, 0) << all;
    EXPECT_GT(bell, hpf);
    EXPECT_GT(raised, bell);
    EXPECT_GT(offered, raised);
    EXPECT_GT(typed, offered);
    EXPECT_GT(stored, typed);
    EXPECT_GT(recording, stored);
    EXPECT_GT(listed, recording);

    // The preset under its typed name holds the raised band; the recording is on the stick under its name.
    const std::string media = dir + "/" + root + "/media";
    const std::string preset = read_file(media + "/internal/demo-hall.prst");
    const size_t eq_a = preset.find("[eq_a]");
    ASSERT_NE(eq_a, std::string::npos) << preset;
    EXPECT_NE(preset.find("\n2_gain=1.000000\n", eq_a), std::string::npos) << preset;
    std::vector<float> take;
    int channels = 0, rate = 0;
    ASSERT_TRUE(read_wav(media + "/usb/.usb0/audio_0000.wav", &take, &channels, &rate));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, RATE);
    EXPECT_NE(r.out.find("recording saved: [/media/usb/.usb0/audio_0000.wav]"), std::string::npos);

    // The loop after the change sounds as orvo-render makes the stored preset sound, and not as the preset
    // it was stored from.
    std::vector<float> played;
    ASSERT_TRUE(read_wav(dir + "/out.wav", &played, nullptr, nullptr));
    const double error = second_loop_error(played, render(media + "/internal/demo-hall.prst"));
    const double before = second_loop_error(played, render(media + "/internal/demo_hall.prst"));
    EXPECT_LT(error, 1e-6);  // float rounding (about 1e-7 here) of a peak near 0.4
    EXPECT_GT(before, 1e-3) << "the raised band must change the output";
}

}  // namespace
