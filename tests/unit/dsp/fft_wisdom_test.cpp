// The wisdom file: written durably with its header and checksum, read back, and refused whole when it is
// damaged, truncated, foreign or stale; the start-up choice of transform that follows from it.
#include "dsp/fft_wisdom.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "dsp/real_fft.h"
#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "support/child_process.h"

namespace {

constexpr char PATH[] = "/media/internal/fft.wisdom";

class FftWisdom : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        saved = real_fft_preferred_backend();
    }
    void TearDown() override {
        real_fft_prefer_backend(saved);
        remove_tree(root);
    }
    std::string text() { return read_file(host_path(PATH)); }
    void write(const std::string& t) { std::ofstream(host_path(PATH), std::ios::binary) << t; }
    std::string root;
    const RealFftBackend* saved = nullptr;
};

TEST_F(FftWisdom, AFileOfOursLoadsAndADamagedOneIsRefusedWhole) {
    EXPECT_EQ(fft_wisdom_load(PATH), -1) << "no file yet";
    ASSERT_EQ(fft_wisdom_measure(PATH, 128, 1024), 0);
    const std::string good = text();
    ASSERT_EQ(good.rfind("orvo fft wisdom 1\nfftw ", 0), 0u) << good;
    EXPECT_NE(good.find("\nmachine "), std::string::npos);
    EXPECT_NE(good.find("\nsum "), std::string::npos);
    EXPECT_EQ(fft_wisdom_load(PATH), 0);

    const size_t body = good.find('\n', good.find("\nsum ") + 1) + 1;
    struct Case {
        const char* what;
        std::function<std::string(std::string)> damage;
    } cases[] = {
        {"a flipped byte in the plans",
         [&](std::string t) {
             t[body + 20] ^= 0x01;
             return t;
         }},
        {"truncated", [&](std::string t) { return t.substr(0, body + 10); }},
        {"another machine", [](std::string t) { return t.replace(t.find("\nmachine ") + 9, 0, "other "); }},
        {"another FFTW", [](std::string t) { return t.replace(t.find("\nfftw ") + 6, 0, "9.9-"); }},
        {"garbage",
         [](std::string) {
             return std::string(
                 "\x7f"
                 "ELF garbage\n");
         }},
        {"empty", [](std::string) { return std::string(); }},
    };
    for (const Case& c : cases) {
        write(c.damage(good));
        testing::internal::CaptureStdout();
        EXPECT_EQ(fft_wisdom_load(PATH), -2) << c.what;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("ignored"), std::string::npos) << c.what << ": " << log;
    }
}

// A first start chooses av_tx at once and measures in the background; once the file is written, FFTW is
// the transform of what is built next, and the next start takes it from the file.
TEST_F(FftWisdom, AFirstStartPlaysOnAvTxUntilThePlansAreMeasured) {
    real_fft_prefer_backend(nullptr);
    fft_wisdom_start(PATH, 128, 1024);
    EXPECT_EQ(real_fft_preferred_backend(), &REAL_FFT_AVTX);
    fft_wisdom_wait();
    EXPECT_EQ(real_fft_preferred_backend(), &REAL_FFT_FFTW);
    EXPECT_EQ(fft_wisdom_load(PATH), 0);

    real_fft_prefer_backend(nullptr);
    fft_wisdom_start(PATH, 128, 1024);
    EXPECT_EQ(real_fft_preferred_backend(), &REAL_FFT_FFTW) << "good wisdom: FFTW at once";
    fft_wisdom_stop();

    real_fft_prefer_backend(&REAL_FFT_AVTX);  // an app that chose for itself (a fast simulation)
    fft_wisdom_start(PATH);
    EXPECT_EQ(real_fft_preferred_backend(), &REAL_FFT_AVTX);
}

// A shutdown while the plans are measured does not wait for every size: the measurer stops between
// sizes, writes nothing, and the unit stays on av_tx (the next start measures again).
TEST_F(FftWisdom, AShutdownStopsTheMeasuringWithoutWritingAFile) {
    real_fft_prefer_backend(nullptr);
    fft_wisdom_start(PATH);  // up to 65 536 points: seconds of measuring
    fft_wisdom_stop();
    EXPECT_EQ(real_fft_preferred_backend(), &REAL_FFT_AVTX);
    EXPECT_EQ(fft_wisdom_load(PATH), -1) << "no file";
}

}  // namespace
