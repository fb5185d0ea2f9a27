// orvo-render as a process: the chain's impulse response and latency, true-stereo routing, width, the A/B
// crossfade's end, the bypassed dry path, and its refusals, against references computed here.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

const std::string RENDER = ORVO_RENDER_PATH;
constexpr int RATE = 48000;
constexpr int LATENCY = 65;  // the predelay's shortest delay (1 frame) and the convolver's quantum (64)
constexpr int AT = RATE;     // where test impulses sit in the input
constexpr int FLOAT_WAV = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

std::vector<float> noise_ir(int frames, unsigned seed) {
    std::vector<float> v(2 * static_cast<size_t>(frames));
    unsigned x = seed;
    for (int i = 0; i < 2 * frames; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23) *
               expf(-3.0f * (i / 2) / frames) * (i % 2 ? 0.6f : 0.9f);
    }
    return v;
}

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override { remove_tree(dir); }

    std::string file(const std::string& name) { return dir + "/" + name; }
    // Renders and returns the output as interleaved stereo.
    std::vector<float> render(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {RENDER, "--out", file("out.wav"), "--tail", "0.5"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ChildResult r = run_program(argv, dir, 120.0);
        EXPECT_TRUE(r.exited && r.status == 0) << r.err;
        std::vector<float> out;
        int channels = 0, rate = 0;
        EXPECT_TRUE(read_wav(file("out.wav"), &out, &channels, &rate));
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(rate, RATE);
        return out;
    }
    std::string dir;
};

// The response the slot renders from a file with attack 0, release 1, pitch 0 and RMS normalisation,
// computed in double precision: gain falling by 1 / (10 n) a frame, each channel scaled to unit energy
// times its peak relative to the loudest channel.
std::vector<double> shaped(const std::vector<float>& ir, int channel) {
    const int n = static_cast<int>(ir.size() / 2);
    double peak[2] = {0, 0};
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            peak[c] = std::max(peak[c], fabs(static_cast<double>(ir[2 * i + c])));
    std::vector<double> r(n);
    double e = 0.0;
    for (int i = 0; i < n; ++i) {
        r[i] = ir[2 * i + channel] * (1.0 - (i + 1.0) / (10.0 * n));
        e += r[i] * r[i];
    }
    for (double& v : r)
        v *= peak[channel] / std::max(peak[0], peak[1]) / sqrt(e);
    return r;
}

// The input's high-pass (bilinear second order, 9.77 Hz, Q 0.46656) applied to an impulse of height a.
std::vector<double> highpassed_impulse(double a, int frames) {
    const double f = 20.0 + 19980.0 * -0.08 * -0.08 * -0.08, q = 5.12 * 0.45 * 0.45 * 0.45;
    const double k = tan(M_PI * f / RATE), k2 = k * k, d = 1.0 + k / q + k2;
    const double b0 = 1.0 / d, b1 = -2.0 / d, b2 = 1.0 / d, a1 = 2.0 * (k2 - 1.0) / d,
                 a2 = (1.0 - k / q + k2) / d;
    std::vector<double> y(frames);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < frames; ++n) {
        const double x = n == 0 ? a : 0.0;
        y[n] = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

TEST_F(RenderTest, ImpulseGivesTheShapedResponseAtTheChainLatency) {
    const std::vector<float> ir = noise_ir(2400, 11);
    ASSERT_TRUE(write_wav(file("ir.wav"), ir, 2, FLOAT_WAV));
    std::vector<float> in(2 * 2 * RATE, 0.0f);
    in[2 * AT] = in[2 * AT + 1] = 0.5f;
    ASSERT_TRUE(write_wav(file("in.wav"), in, 2, FLOAT_WAV));
    const std::vector<float> out = render({"--in", file("in.wav"), "--ir-a", file("ir.wav"), "--set",
                                           "preset.xfade=0", "--set", "eq_a.0_type=0"});
    ASSERT_GE(out.size(), in.size());
    const std::vector<double> feed = highpassed_impulse(0.5, 2400);
    for (int c = 0; c < 2; ++c) {
        const std::vector<double> response = shaped(ir, c);
        double peak = 0.0, err = 0.0;
        for (int k = 0; k < 2400; ++k) {
            double want = 0.0;  // direct convolution of the high-passed impulse with the response
            for (int j = 0; j <= k; ++j)
                want += feed[j] * response[k - j];
            peak = std::max(peak, fabs(want));
            err = std::max(err, fabs(out[2 * (AT + LATENCY + k) + c] - want));
        }
        EXPECT_LT(fabs(out[2 * (AT + LATENCY - 1) + c]), 1e-6f);  // nothing before the latency
        EXPECT_LT(err, 1e-4 * peak) << "channel " << c;
    }
}

TEST_F(RenderTest, FourChannelFileIsTrueStereo) {
    // Channel c of the file is one click at frame 10 (c + 1): left to left, left to right, right to left,
    // right to right.
    std::vector<float> quad(4 * 1000, 0.0f);
    for (int c = 0; c < 4; ++c)
        quad[4 * (10 * (c + 1)) + c] = 1.0f;
    ASSERT_TRUE(write_wav(file("quad.wav"), quad, 4, FLOAT_WAV));
    std::vector<float> in(2 * 2 * RATE, 0.0f);
    in[2 * AT] = 0.5f;                   // left only
    in[2 * (AT + RATE / 2) + 1] = 0.5f;  // right only, half a second later
    ASSERT_TRUE(write_wav(file("in.wav"), in, 2, FLOAT_WAV));
    const std::vector<float> out = render({"--in", file("in.wav"), "--ir-a", file("quad.wav"), "--set",
                                           "preset.xfade=0", "--set", "eq_a.0_type=0"});
    const struct {
        int input_at, channel, delay;
    } paths[] = {{AT, 0, 10}, {AT, 1, 20}, {AT + RATE / 2, 0, 30}, {AT + RATE / 2, 1, 40}};
    for (const auto& p : paths) {
        int loudest = 0;
        for (int k = 0; k < 100; ++k)
            if (fabsf(out[2 * (p.input_at + LATENCY + k) + p.channel]) >
                fabsf(out[2 * (p.input_at + LATENCY + loudest) + p.channel]))
                loudest = k;
        EXPECT_EQ(loudest, p.delay) << "channel " << p.channel;
        EXPECT_NEAR(out[2 * (p.input_at + LATENCY + loudest) + p.channel], 0.5f, 0.01f);
    }
}

TEST_F(RenderTest, WidthCrossfadeAndBypassTable) {
    ASSERT_TRUE(write_wav(file("a.wav"), noise_ir(2400, 12), 2, FLOAT_WAV));
    ASSERT_TRUE(write_wav(file("b.wav"), noise_ir(2400, 13), 2, FLOAT_WAV));
    std::vector<float> in(2 * RATE);
    for (int i = 0; i < RATE; ++i) {
        in[2 * i] = 0.3f * sinf(0.05f * i);
        in[2 * i + 1] = 0.2f * sinf(0.13f * i + 1.0f);
    }
    ASSERT_TRUE(write_wav(file("in.wav"), in, 2, FLOAT_WAV));
    const std::string input = file("in.wav");
    auto max_diff = [](const std::vector<float>& a, const std::vector<float>& b) {
        float m = 0.0f;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            m = std::max(m, fabsf(a[i] - b[i]));
        return m;
    };

    // Width 0: both sides carry (L + R) / 2 of the width-1 output.
    const std::vector<float> wide =
        render({"--in", input, "--ir-a", file("a.wav"), "--set", "preset.xfade=0"});
    const std::vector<float> mono = render(
        {"--in", input, "--ir-a", file("a.wav"), "--set", "preset.xfade=0", "--set", "preset_a.width=0"});
    ASSERT_EQ(mono.size(), wide.size());
    float err = 0.0f, level = 0.0f;
    for (size_t i = 0; i < mono.size(); i += 2) {
        const float mid = 0.5f * (wide[i] + wide[i + 1]);
        err = std::max({err, fabsf(mono[i] - mid), fabsf(mono[i + 1] - mid)});
        level = std::max(level, fabsf(mid));
    }
    EXPECT_GT(level, 0.05f);
    EXPECT_LT(err, 1e-5f);

    // xfade 0.9995: slot A's gain is exactly 0 and slot B plays at 1.
    const std::vector<float> both = render(
        {"--in", input, "--ir-a", file("a.wav"), "--ir-b", file("b.wav"), "--set", "preset.xfade=0.9995"});
    const std::vector<float> b_only =
        render({"--in", input, "--ir-b", file("b.wav"), "--set", "preset.xfade=1"});
    EXPECT_LT(max_diff(both, b_only), 1e-6f);

    // Both slots bypassed: the dry signal at 1.0 whatever dry is set to.
    const std::vector<float> dry = render({"--in", input, "--set", "preset.dry=0.3"});
    for (int c = 0; c < 2; ++c) {
        double in_energy = 0.0, out_energy = 0.0;
        for (int i = RATE / 10; i < RATE; ++i) {  // past the high-pass's start-up
            in_energy += in[2 * i + c] * in[2 * i + c];
            out_energy += dry[2 * i + c] * dry[2 * i + c];
        }
        EXPECT_NEAR(sqrt(out_energy / in_energy), 1.0, 0.005) << "channel " << c;
    }
}

TEST_F(RenderTest, RefusesUnknownKeysAndBadValues) {
    std::vector<float> in(2 * 6400, 0.0f);
    ASSERT_TRUE(write_wav(file("in.wav"), in, 2, FLOAT_WAV));
    const struct {
        const char* set;
        const char* message;
    } cases[] = {{"preset_a.colour=1", "unknown key"},
                 {"eq_c.0_gain=0.5", "unknown key"},
                 {"preset.xfade=loud", "bad value"},
                 {"preset_a.wet=1.5", "bad value"},
                 {"preset.dry", "not SECTION.KEY=VALUE"}};
    for (const auto& c : cases) {
        const ChildResult r = run_program(
            {RENDER, "--in", file("in.wav"), "--out", file("out.wav"), "--set", c.set}, dir, 60.0);
        EXPECT_TRUE(r.exited);
        EXPECT_NE(r.status, 0) << c.set;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.set << ": " << r.err;
    }
    const ChildResult help = run_program({RENDER, "--help"}, dir, 60.0);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--set SECTION.KEY=VALUE"), std::string::npos);
    EXPECT_NE(help.out.find("eq_a.N_KEY"), std::string::npos);
}

// A preset renders exactly as the same values given one by one: both go through the unit's one key table.
// Values the unit would replace warn and the render goes on; a file it cannot read stops the render.
TEST_F(RenderTest, APresetRendersAsTheSameValuesGivenWithSet) {
    const std::string root = file("root");
    ASSERT_TRUE(std::filesystem::create_directories(root + "/media/internal"));
    ASSERT_TRUE(write_wav(root + "/media/internal/a.wav", noise_ir(9600, 3), 2, FLOAT_WAV));
    ASSERT_TRUE(write_wav(root + "/media/internal/b.wav", noise_ir(4800, 4), 2, FLOAT_WAV));
    std::vector<float> in(2 * RATE, 0.0f);
    in[2 * AT / 2] = 0.8f;
    in[2 * AT / 2 + 1] = -0.5f;
    ASSERT_TRUE(write_wav(file("in.wav"), in, 2, FLOAT_WAV));
    const std::vector<std::string> sets = {
        "preset.dry=0.2",       "preset.xfade=0.4",  "preset_a.wet=0.7",      "preset_a.attack=0.05",
        "preset_a.release=0.6", "preset_a.pos=0.1",  "preset_a.predelay=30",  "preset_a.width=1.4",
        "preset_b.pitch=-0.25", "preset_b.slew=0.3", "preset_b.feedback=0.2", "eq_a.2_gain=0.8",
        "eq_a.2_freq=0.3",      "eq_b.0_freq=0.2",   "eq_b.4_type=2"};
    std::string prst = "[preset]\n";
    std::string section = "preset";
    for (const std::string& set : sets) {
        const std::string s = set.substr(0, set.find('.'));
        if (s != section) prst += "[" + (section = s) + "]\n";
        prst += set.substr(set.find('.') + 1) + "\n";
        if (s == "preset_a" && set.rfind("preset_a.width", 0) == 0) prst += "sample=/media/internal/a.wav\n";
        if (s == "preset_b" && set.rfind("preset_b.feedback", 0) == 0)
            prst += "sample=/media/internal/b.wav\n";
    }
    prst += "[preset_b]\nwidth=7\n";  // the unit would take 1: a warning, the render goes on
    FILE* f = fopen(file("p.prst").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(prst.c_str(), f);
    fclose(f);

    const std::vector<float> from_preset =
        render({"--in", file("in.wav"), "--preset", file("p.prst"), "--root", root});
    // The values a preset does not name are its defaults, which differ from the unit's start values.
    std::vector<std::string> args = {"--in",   file("in.wav"),
                                     "--ir-a", root + "/media/internal/a.wav",
                                     "--ir-b", root + "/media/internal/b.wav"};
    for (const char* d : {"preset.exp_map=0", "preset_a.slew=0.5", "preset_b.wet=1", "preset_b.release=1"})
        args.insert(args.end(), {"--set", d});
    for (int slot = 0; slot < 2; ++slot)
        for (int band = 0; band < 5; ++band) {
            const std::string eq = std::string(slot ? "eq_b." : "eq_a.") + std::to_string(band);
            const std::string freq = std::to_string(band * 0.2), type = band == 0 ? "4" : "0";
            for (const std::string& d :
                 {eq + "_freq=" + freq, eq + "_res=0.275", eq + "_gain=0.5", eq + "_type=" + type})
                args.insert(args.end(), {"--set", d});
        }
    for (const std::string& set : sets)
        args.insert(args.end(), {"--set", set});
    const std::vector<float> from_sets = render(args);
    ASSERT_EQ(from_preset.size(), from_sets.size());
    size_t differ = 0;
    for (size_t i = 0; i < from_sets.size(); ++i)
        differ += from_preset[i] != from_sets[i];
    EXPECT_EQ(differ, 0u);
    double energy = 0.0;
    for (float v : from_preset)
        energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1e-3) << "both slots play";

    ChildResult warned = run_program({RENDER, "--in", file("in.wav"), "--out", file("w.wav"), "--preset",
                                      file("p.prst"), "--root", root, "--tail", "0"},
                                     dir, 120.0);
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.out.find("[width] = [7] is not usable"), std::string::npos) << warned.out;
    ChildResult missing = run_program(
        {RENDER, "--in", file("in.wav"), "--out", file("m.wav"), "--preset", file("none.prst")}, dir, 60.0);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read --preset"), std::string::npos) << missing.err;
}

}  // namespace
