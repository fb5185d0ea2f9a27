// The arm64 build renders what the host's build renders: the same input through both slots and the whole
// chain (resampled and true-stereo responses, predelay feedback, equaliser, width, crossfade, dry mix), once
// with this build's orvo-render under emulation and once with the host's release build, natively.
// The two may differ only by float rounding: other FFT kernels, other vector widths in the sums of products.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

const std::string ARM64_RENDER = ORVO_RENDER_PATH;
const std::string HOST_RENDER = ORVO_HOST_RENDER_PATH;
constexpr int FLOAT_WAV = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

std::vector<float> decaying_noise(int frames, int channels, unsigned seed) {
    std::vector<float> v(static_cast<size_t>(frames) * channels);
    unsigned x = seed;
    for (size_t i = 0; i < v.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23) *
               expf(-4.0f * static_cast<float>(i / channels) / static_cast<float>(frames));
    }
    return v;
}

TEST(RenderOnArm64, MatchesTheHostRenderWithinFloatRounding) {
    ASSERT_EQ(access(HOST_RENDER.c_str(), X_OK), 0)
        << HOST_RENDER << " is missing: build the host's release first (scripts/build.sh release)";
    const std::string dir = make_temp_dir();
    // Slot A: a 44.1 kHz stereo file (resampled to 48 kHz); slot B: a four-channel true-stereo response.
    ASSERT_TRUE(write_wav(dir + "/in.wav", signal_24bit(3 * 48000, 5), 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = FLOAT_WAV;
        SNDFILE* f = sf_open((dir + "/a.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        const std::vector<float> a = decaying_noise(2 * 44100, 2, 3);
        sf_writef_float(f, a.data(), 2 * 44100);
        sf_close(f);
    }
    ASSERT_TRUE(write_wav(dir + "/b.wav", decaying_noise(48000, 4, 4), 4, FLOAT_WAV));
    const std::vector<std::string> settings = {
        "--in",   dir + "/in.wav",         "--ir-a", dir + "/a.wav",
        "--ir-b", dir + "/b.wav",          "--set",  "preset.xfade=0.4",
        "--set",  "preset.dry=0.3",        "--set",  "preset_a.predelay=30",
        "--set",  "preset_a.feedback=0.4", "--set",  "preset_a.pitch=-0.3",
        "--set",  "eq_a.2_gain=0.8",       "--set",  "preset_b.width=1.6",
        "--set",  "preset_b.attack=0.2",   "--set",  "preset_a.wet=0.15",
        "--set",  "preset_b.wet=0.15",     "--tail", "1"};

    std::vector<std::vector<float>> outputs;
    for (const std::string& render : {ARM64_RENDER, HOST_RENDER}) {
        std::vector<std::string> argv = {render, "--out", dir + "/out.wav"};
        argv.insert(argv.end(), settings.begin(), settings.end());
        // What the emulator preloads into the arm64 programs means nothing to the host's program.
        if (render == HOST_RENDER) unsetenv("LD_PRELOAD");
        const ChildResult r = run_program(argv, dir, 600.0);
        ASSERT_TRUE(r.exited && r.status == 0) << render << ": " << r.err;
        std::vector<float> out;
        int channels = 0;
        ASSERT_TRUE(read_wav(dir + "/out.wav", &out, &channels, nullptr));
        ASSERT_EQ(channels, 2);
        outputs.push_back(out);
    }

    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    ASSERT_EQ(outputs[0].size(), 2u * 4 * 48000);
    double peak = 0.0, worst = 0.0, energy = 0.0, error = 0.0;
    for (size_t i = 0; i < outputs[0].size(); ++i) {
        const double a = outputs[0][i], b = outputs[1][i];
        peak = std::max(peak, fabs(b));
        worst = std::max(worst, fabs(a - b));
        energy += b * b;
        error += (a - b) * (a - b);
    }
    // Wet levels that keep the output below the limiter: its gain follows the output's peaks, so a rounding
    // difference at its threshold would become a difference of 1e-4 in what follows.
    EXPECT_GT(peak, 0.05) << "the render is nearly silent: nothing was compared";
    EXPECT_LT(peak, 0.7) << "the limiter may have acted: the comparison would not be of rounding alone";
    // Measured: both about 2e-7, single-precision rounding. A wrong branch, a misread sample or a response
    // shaped differently shows as 1e-4 and more.
    EXPECT_LT(worst, 2e-6 * peak) << "largest difference " << worst << " at peak " << peak;
    EXPECT_LT(sqrt(error / energy), 2e-6);
    printf("arm64 vs host: largest difference %.3g of the peak, relative RMS error %.3g\n", worst / peak,
           sqrt(error / energy));
    remove_tree(dir);
}

}  // namespace
