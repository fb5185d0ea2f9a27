// IR file loading (channels, rates, the 22 s cap, normalisation, refusals, crafted headers, other writers'
// files) and the recording writer, on files generated into a sandbox.
#include "convolution/sample_file.h"

#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "support/child_process.h"
#include "support/wav_fixture.h"

extern char** environ;

namespace {

// One load through the fixture: frames is the loader's return value (-1 when it refuses a file, as
// the refusal cases expect), channels is the channel count it reports, and log is everything it
// printed to standard output during the call.
struct Loaded {
    int frames = 0;
    int channels = 0;
    std::string log;
};

// Writes interleaved samples at any rate, channel count and libsndfile format to a unit path.
bool write_sound(const std::string& unit_path, const std::vector<float>& data, int channels, int rate,
                 int format) {
    // SF_INFO starts zeroed, so libsndfile sees only the rate, channel count and format set here;
    // sf_open gets the host form of the unit path.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(host_path(unit_path).c_str(), SFM_WRITE, &info);
    if (!f) return false;
    // The frame count is data.size() / channels, so a trailing partial frame is never written, and
    // an empty vector writes no frames at all.
    const sf_count_t frames = static_cast<sf_count_t>(data.size()) / channels;
    const bool ok = sf_writef_float(f, data.data(), frames) == frames;
    // The file is closed even when the write fell short; success needs every frame written and a
    // clean close.
    return sf_close(f) == 0 && ok;
}

// Interleaved test tone where channel c runs at (c + 1) times cycles_per_frame with a phase of c
// radians, so a swapped or merged channel shows up. For example, at 0.01 cycles per frame channel
// 0 repeats every 100 frames and channel 1 every 50.
std::vector<float> sine(int frames, int channels, double cycles_per_frame, float amplitude) {
    std::vector<float> out(static_cast<size_t>(frames) * channels);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(f) * channels + c] =
                amplitude * static_cast<float>(sin(2.0 * M_PI * cycles_per_frame * f * (c + 1) + c));
    }
    return out;
}

// Largest absolute sample, which is the divisor the loader is expected to normalise by; it is 0
// for empty data.
float peak_of(const std::vector<float>& data) {
    float peak = 0.0f;
    for (float s : data)
        peak = std::max(peak, fabsf(s));
    return peak;
}

// Rewrites the FLAC stream-info fields that a crafted file may lie about: rate, channels, bits, length.
void patch_flac_streaminfo(const std::string& unit_path, uint32_t rate, int channels, int bits,
                           uint64_t total) {
    // Packs the 64 bits that follow the frame size fields: a 20-bit rate, 3 bits of channels - 1,
    // 5 bits of bits - 1 and a 36-bit total sample count, masked so a larger total cannot spill
    // into the bits field. For 48000 Hz, 2 channels and 16 bits, the top 28 bits hold 48000, 1 and
    // 15.
    const uint64_t v = (static_cast<uint64_t>(rate) << 44) | (static_cast<uint64_t>(channels - 1) << 41) |
                       (static_cast<uint64_t>(bits - 1) << 36) | (total & 0xFFFFFFFFFull);
    unsigned char bytes[8];
    // The value is stored most significant byte first, as FLAC header fields are.
    for (int k = 0; k < 8; ++k)
        bytes[k] = static_cast<unsigned char>(v >> (56 - 8 * k));
    FILE* f = fopen(host_path(unit_path).c_str(), "r+b");
    // ASSERT_* can only be used in a void function: a failed open returns from this helper and
    // records the failure, and the calling test goes on.
    ASSERT_NE(f, nullptr);
    fseek(f, 18, SEEK_SET);  // after "fLaC", the block header and the block and frame size fields
    fwrite(bytes, 1, sizeof bytes, f);
    fclose(f);
}

// Overwrites four bytes at offset in the host's byte order. The refusal case uses offset 24, the
// rate field of the WAV format chunk; WAV fields are little-endian, so the expected log value
// 2147483632 for 0x7FFFFFF0 assumes a little-endian host.
void patch_u32(const std::string& unit_path, long offset, uint32_t value) {
    FILE* f = fopen(host_path(unit_path).c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, offset, SEEK_SET);
    fwrite(&value, 4, 1, f);
    fclose(f);
}

// Runs sox (a writer other than libsndfile) without a shell; false when it is missing or fails.
bool run_sox(const std::vector<std::string>& args) {
    // -V1 limits sox's messages to failures and -D turns off its dither, so the converted samples
    // are plain quantisations of the source.
    std::vector<char*> argv{const_cast<char*>("sox"), const_cast<char*>("-V1"), const_cast<char*>("-D")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH, so a missing sox returns non-zero here and the caller skips
    // instead of failing.
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // A run that ends on a signal fails WIFEXITED and counts as a failure.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The channel buffers are static, so every test in the suite shares them and they are sized only
// once. Each test gets a fresh temporary directory as the simulated root, and that directory is
// removed after the test.
class SampleFile : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Exactly the slot's capacity, so AddressSanitizer catches any frame delivered beyond 22 s.
        for (auto& b : buffers)
            b.assign(SAMPLE_MAX_FRAMES, 0.0f);
    }
    static void TearDownTestSuite() {
        // Swapping with an empty vector releases the memory, which clear() would keep.
        for (auto& b : buffers)
            std::vector<float>().swap(b);
    }
    // A failed sim_set_root stops the test before any file is written into the new directory.
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
    }
    void TearDown() override { remove_tree(root); }

    // Hands the loader pointers into the shared buffers and captures standard output around the
    // call. resample is passed straight through; the length cases show that false keeps the file's
    // own samples.
    Loaded load(const std::string& unit_path, bool resample = true) {
        float* const channels[SAMPLE_MAX_CHANNELS] = {buffers[0].data(), buffers[1].data(), buffers[2].data(),
                                                      buffers[3].data()};
        Loaded r;
        ::testing::internal::CaptureStdout();
        r.frames = in_libsndfile_load(unit_path.c_str(), channels, resample, &r.channels);
        r.log = ::testing::internal::GetCapturedStdout();
        return r;
    }

    static std::vector<float> buffers[SAMPLE_MAX_CHANNELS];
    std::string root;
};

// Storage for the static buffers declared in the fixture.
std::vector<float> SampleFile::buffers[SAMPLE_MAX_CHANNELS];

TEST_F(SampleFile, MonoIsSpreadToTwoChannelsAndScaledToPeakAtItsFirstFrame) {
    std::vector<float> mono = sine(1000, 1, 0.01, 0.25f);
    // Frames 417 (-0.5) and 600 (+0.5) tie on absolute value, and the log must name 417: the
    // earliest frame at the peak wins and its sign does not matter.
    mono[417] = -0.5f;  // the first frame at the peak
    mono[600] = 0.5f;
    ASSERT_TRUE(write_sound("/media/internal/mono.wav", mono, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    Loaded r = load("/media/internal/mono.wav");
    ASSERT_EQ(r.frames, 1000) << r.log;
    EXPECT_EQ(r.channels, 2);
    for (int f = 0; f < 1000; ++f) {
        // A peak of 0.5 gives a scale of 2, and channel 1 must be an exact copy of channel 0.
        ASSERT_FLOAT_EQ(buffers[0][f], mono[f] * 2.0f) << f;
        ASSERT_EQ(buffers[1][f], buffers[0][f]) << f;
    }
    EXPECT_NE(r.log.find("ONE CHAN"), std::string::npos);
    EXPECT_NE(r.log.find("load sample: max value [0.500000] pos[417]"), std::string::npos) << r.log;
    // 0x010006 is libsndfile's WAV major format with its 32-bit float subtype.
    EXPECT_NE(r.log.find("- format: 0x010006"), std::string::npos) << r.log;
}

TEST_F(SampleFile, FourChannelsKeepTheirOrder) {
    std::vector<float> quad = sine(3000, 4, 0.003, 0.2f);
    for (size_t i = 0; i < quad.size(); ++i)
        quad[i] *= static_cast<float>(1 + i % 4);  // channel c has peak near 0.2 (c + 1)
    ASSERT_TRUE(write_sound("/media/internal/quad.wav", quad, 4, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    Loaded r = load("/media/internal/quad.wav");
    ASSERT_EQ(r.frames, 3000) << r.log;
    EXPECT_EQ(r.channels, 4);
    EXPECT_NE(r.log.find("FOUR CHAN"), std::string::npos);
    // One scale serves all channels and comes from the loudest one (channel 3, near 0.8), so the
    // channels keep their relative levels; 1e-5 covers 24-bit quantisation.
    const float scale = 1.0f / peak_of(quad);
    for (int c = 0; c < 4; ++c) {
        for (int f = 0; f < 3000; ++f)
            ASSERT_NEAR(buffers[c][f], quad[static_cast<size_t>(f) * 4 + c] * scale, 1e-5) << c << " " << f;
    }
}

TEST_F(SampleFile, OtherRatesAreConvertedTo48kHz) {
    // 22 s of a 1 kHz tone at 44.1 kHz comes back as close to 22 s of the same tone at 48 kHz.
    const int frames = 44100 * 22;
    ASSERT_TRUE(write_sound("/media/internal/tone.wav", sine(frames, 2, 1000.0 / 44100, 0.5f), 2, 44100,
                            SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    Loaded r = load("/media/internal/tone.wav");
    // 22 s at 44.1 kHz converts to 22 s at 48 kHz, which is 1056000 frames and fills the buffers
    // exactly; the conversion may deliver up to 64 frames fewer but never more.
    EXPECT_LE(r.frames, SAMPLE_MAX_FRAMES);
    EXPECT_GE(r.frames, SAMPLE_MAX_FRAMES - 64) << r.log;
    EXPECT_EQ(r.channels, 2);
    EXPECT_NE(r.log.find("Resampling [44100] to native [48000] using libsamplerate."), std::string::npos);
    double worst = 0.0;
    // The first and last second are skipped to stay clear of the converter's edges, and every 7th
    // frame is checked. The wanted amplitude is 1 because the 0.5 tone is normalised.
    for (int f = 48000; f < 48000 * 21; f += 7) {
        for (int c = 0; c < 2; ++c) {
            const double want = sin(2.0 * M_PI * 1000.0 / 48000 * f * (c + 1) + c);
            worst = std::max(worst, fabs(buffers[c][f] - want));
        }
    }
    EXPECT_LT(worst, 0.02);
}

TEST_F(SampleFile, LengthAndRateRules) {
    struct Case {
        const char* what;
        int rate;
        int frames;
        bool resample;
        int want_frames;
        const char* want_log;  // or nullptr
    } cases[] = {
        {"44.1 kHz, too short to convert", 44100, 10000, true, 10000, "sample too small, not resampling!!"},
        {"longer than 22 s is cut to 22 s", 48000, 48000 * 23, true, SAMPLE_MAX_FRAMES, nullptr},
        {"unconverted never exceeds the buffers", 96000, 96000 * 12, false, SAMPLE_MAX_FRAMES, nullptr},
        {"unconverted keeps its frames", 96000, 20000, false, 20000, nullptr},
    };
    // Each case writes a mono ramp whose peak of -0.5 gives a scale of 2. For the third case,
    // 96000 × 12 = 1152000 frames is more than 1056000, and even without conversion the loader
    // stops at SAMPLE_MAX_FRAMES.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> mono(static_cast<size_t>(c.frames));
        for (int f = 0; f < c.frames; ++f)
            mono[f] = static_cast<float>((f % 1000) - 500) / 1000.0f;  // peak -0.5 at every 1000th frame
        ASSERT_TRUE(write_sound("/media/internal/x.wav", mono, 1, c.rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        Loaded r = load("/media/internal/x.wav", c.resample);
        ASSERT_EQ(r.frames, c.want_frames) << r.log;
        if (c.want_log) {
            EXPECT_NE(r.log.find(c.want_log), std::string::npos) << r.log;
        }
        // Unconverted data is the file's own samples, scaled by 2.
        const int last = c.want_frames - 1;
        // In the cut case last is 1055999, where the ramp is 0.499 and the buffer must hold 0.998.
        // Frame 1234 of channel 1 checks the mono spread: (234 - 500) / 1000 × 2 = -0.532.
        EXPECT_NEAR(buffers[0][last], mono[last] * 2.0f, 1e-4);
        EXPECT_NEAR(buffers[1][1234], mono[1234] * 2.0f, 1e-4);
    }
}

TEST_F(SampleFile, RefusedFilesFailWithAWarning) {
    const std::vector<float> stereo = sine(1000, 2, 0.01, 0.5f);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* want;
    } cases[] = {
        {"missing", [](const std::string&) {}, "couldn't open sample [/media/internal/bad.wav]"},
        {"three channels",
         [&](const std::string& p) {
             write_sound(p, sine(1000, 3, 0.01, 0.5f), 3, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
         },
         "File has other than 1, 2, or 4 channels. Unsupported"},
        {"no frames",
         [&](const std::string& p) { write_sound(p, {}, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16); },
         "File contains no audio data."},
        {"AU container",
         [&](const std::string& p) { write_sound(p, stereo, 2, 48000, SF_FORMAT_AU | SF_FORMAT_PCM_16); },
         "Unsupported file format."},
        {"mu-law inside WAV",
         [&](const std::string& p) { write_sound(p, stereo, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_ULAW); },
         "Unsupported sample encoding [0x10]."},
        {"rate far above audio",
         [&](const std::string& p) {
             write_sound(p, stereo, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
             patch_u32(p, 24, 0x7FFFFFF0);
         },
         "samplerate [2147483632] outside"},
        {"FLAC at 655 kHz claiming 68 billion frames",
         [&](const std::string& p) {
             write_sound(p, stereo, 2, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
             // 655350 still fits the 20-bit rate field, and 0xFFFFFFFFF is the largest count the
             // 36-bit length field holds.
             patch_flac_streaminfo(p, 655350, 2, 16, 0xFFFFFFFFFull);
         },
         "samplerate [655350] outside"},
        {"rate too low to convert",
         [&](const std::string& p) {
             // 48000 frames written at a declared rate of 100 Hz.
             write_sound(p, sine(48000, 2, 0.01, 0.5f), 2, 100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
         },
         "samplerate [100] outside"},
        {"a FIFO named like an IR",
         [](const std::string& p) { ASSERT_EQ(mkfifo(host_path(p).c_str(), 0600), 0); },
         "couldn't open sample [/media/internal/bad.wav]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/media/internal/bad.wav";
        // The path is cleared before every case: the missing case needs no file there, and mkfifo
        // fails on a path that exists.
        fs_unlink(path.c_str());
        c.make(path);
        Loaded r = load(path);
        // Every refusal returns -1 and logs a warning line together with its own reason.
        EXPECT_EQ(r.frames, -1);
        EXPECT_NE(r.log.find("[ORVO WARN]"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(c.want), std::string::npos) << r.log;
    }
}

TEST_F(SampleFile, FramesAFileDoesNotDeliverAreSilence) {
    // FLAC headers claiming 30 s, 68 billion frames, or an unknown length; the stream holds 1000 frames.
    const std::vector<float> stereo = sine(1000, 2, 0.01, 0.5f);
    // 48000 × 30 is past the 22 s cap, 0xFFFFFFFFF is the 36-bit maximum, and 0 is FLAC's total
    // for an unknown length.
    const uint64_t claims[] = {48000ull * 30, 0xFFFFFFFFFull, 0};
    for (uint64_t claim : claims) {
        SCOPED_TRACE(claim);
        // Filling every slot with 9.0 means a frame the loader leaves unwritten shows up as 9, not
        // as a zero left over from an earlier test.
        for (auto& b : buffers)
            std::fill(b.begin(), b.end(), 9.0f);
        ASSERT_TRUE(
            write_sound("/media/internal/short.flac", stereo, 2, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
        patch_flac_streaminfo("/media/internal/short.flac", 48000, 2, 16, claim);
        Loaded r = load("/media/internal/short.flac");
        // The reported length is the full 22 s whatever the header claims; the 1000 real frames
        // are followed by zeros, and the shortfall is logged against 1056000.
        ASSERT_EQ(r.frames, SAMPLE_MAX_FRAMES) << r.log;
        EXPECT_NE(r.log.find("too few frames [1000] < [1056000]"), std::string::npos) << r.log;
        // stereo[1999] is frame 999 of channel 1, the last real frame; 1e-3 covers 16-bit
        // quantisation after scaling.
        EXPECT_NEAR(buffers[1][999], stereo[1999] / peak_of(stereo), 1e-3);
        for (int c = 0; c < 2; ++c) {
            for (int f = 1000; f < SAMPLE_MAX_FRAMES; ++f)
                ASSERT_EQ(buffers[c][f], 0.0f) << c << " " << f;
        }
    }
}

TEST_F(SampleFile, NonNumbersAreSilencedAndSilenceIsNotScaled) {
    std::vector<float> stereo = sine(1000, 2, 0.01, 0.25f);
    // Samples 10 and 11 are the two channels of frame 5.
    stereo[10] = NAN;
    stereo[11] = INFINITY;
    stereo[500] = -0.5f;
    ASSERT_TRUE(write_sound("/media/internal/nan.wav", stereo, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    Loaded r = load("/media/internal/nan.wav");
    ASSERT_EQ(r.frames, 1000);
    EXPECT_EQ(buffers[0][5], 0.0f);
    EXPECT_EQ(buffers[1][5], 0.0f);
    // NaN and infinity are left out of the peak, so the peak is the 0.5 of sample 500 (frame 250,
    // channel 0) and the scale is 2. Frame 100 of channel 0 is stereo[200].
    EXPECT_FLOAT_EQ(buffers[0][250], -1.0f);
    EXPECT_FLOAT_EQ(buffers[0][100], stereo[200] * 2.0f);
    EXPECT_NE(r.log.find("held [2] values that are not numbers"), std::string::npos) << r.log;

    // 2000 interleaved zeros make 1000 stereo frames. A zero peak leaves every sample unscaled,
    // and the logged position is 0.
    ASSERT_TRUE(write_sound("/media/internal/zero.wav", std::vector<float>(2000, 0.0f), 2, 48000,
                            SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    r = load("/media/internal/zero.wav");
    ASSERT_EQ(r.frames, 1000);
    for (int f = 0; f < 1000; ++f)
        ASSERT_EQ(buffers[0][f], 0.0f);
    EXPECT_NE(r.log.find("max value [0.000000] pos[0]"), std::string::npos) << r.log;

    // A peak so small that its reciprocal overflows a float still normalises to 1.0.
    std::vector<float> faint(2000, 0.0f);
    // 1e-40 is subnormal, and 1 / 1e-40 = 1e40 is more than the float maximum of about 3.4e38.
    // faint[3] is frame 1 of channel 1 and faint[8] is frame 4 of channel 0, so the expected
    // values are 1.0 and -5e-41 / 1e-40 = -0.5, with 1e-3 allowed for subnormal precision.
    faint[3] = 1e-40f;
    faint[8] = -5e-41f;
    ASSERT_TRUE(write_sound("/media/internal/faint.wav", faint, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    r = load("/media/internal/faint.wav");
    ASSERT_EQ(r.frames, 1000);
    EXPECT_FLOAT_EQ(buffers[1][1], 1.0f);
    EXPECT_NEAR(buffers[0][4], -0.5f, 1e-3);
    EXPECT_EQ(buffers[0][0], 0.0f);
}

TEST_F(SampleFile, FilesFromAnotherWriterLoadLikeTheirSource) {
    const std::vector<float> src2 = sine(2000, 2, 0.002, 0.8f);
    const std::vector<float> src4 = sine(2000, 4, 0.002, 0.8f);
    ASSERT_TRUE(write_sound("/media/internal/src2.wav", src2, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_TRUE(write_sound("/media/internal/src4.wav", src4, 4, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    // Each case converts a float source with sox and expects the logged libsndfile code. The major
    // parts are 0x02 AIFF, 0x17 FLAC, 0x01 WAV and 0x13 WAVEX; the subtypes are 2, 3, 5 and 7 for
    // 16-bit, 24-bit, unsigned 8-bit and double. Tolerances follow the bit depth times a scale
    // near 1.25, so an 8-bit step of 1/128 becomes about 0.01.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int channels;
        const char* format;  // as logged
        double tolerance;
    } cases[] = {
        {"a.aiff", {"-b", "16"}, 2, "0x020002", 2e-4},
        {"a.flac", {"-b", "24"}, 2, "0x170003", 1e-5},
        {"u8.wav", {"-e", "unsigned-integer", "-b", "8"}, 2, "0x010005", 2e-2},
        {"d.wav", {"-e", "floating-point", "-b", "64"}, 2, "0x010007", 1e-6},
        {"x24.wav", {"-b", "24"}, 2, "0x130003", 1e-5},
        {"q.flac", {"-b", "16"}, 4, "0x170002", 2e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in =
            host_path(c.channels == 4 ? "/media/internal/src4.wav" : "/media/internal/src2.wav");
        std::vector<std::string> args{in};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(host_path(std::string("/media/internal/") + c.name));
        // GTEST_SKIP returns from the whole test, so one failed run skips the remaining cases as
        // well.
        if (!run_sox(args)) GTEST_SKIP() << "sox is not installed";
        Loaded r = load(std::string("/media/internal/") + c.name);
        ASSERT_EQ(r.frames, 2000) << r.log;
        EXPECT_EQ(r.channels, c.channels);
        EXPECT_NE(r.log.find(std::string("- format: ") + c.format), std::string::npos) << r.log;
        const std::vector<float>& src = c.channels == 4 ? src4 : src2;
        // The same normalisation the loader applies: 1 / peak of the source.
        const float scale = 1.0f / peak_of(src);
        for (int ch = 0; ch < c.channels; ++ch) {
            for (int f = 0; f < 2000; ++f)
                ASSERT_NEAR(buffers[ch][f], src[static_cast<size_t>(f) * c.channels + ch] * scale,
                            c.tolerance)
                    << ch << " " << f;
        }
    }
}

TEST_F(SampleFile, RecordingsAreWrittenAs48kHzStereoFloatWav) {
    const std::vector<float> take = signal_24bit(4800, 7);
    ::testing::internal::CaptureStdout();
    // Success returns 0. A directory that does not exist makes the open fail, which returns -1 and
    // warns with the path.
    const int ok = out_libsndfile_write("/media/internal/rec000001.wav", take.data(), 4800);
    const int missing = out_libsndfile_write("/media/nowhere/rec.wav", take.data(), 4800);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 0);
    EXPECT_EQ(missing, -1);
    EXPECT_NE(log.find("[ORVO WARN]"), std::string::npos);
    EXPECT_NE(log.find("failed to open [/media/nowhere/rec.wav]"), std::string::npos) << log;

    SF_INFO info{};
    SNDFILE* f = sf_open(host_path("/media/internal/rec000001.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // The recording must read back as 48 kHz, two-channel, 32-bit float WAV.
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    std::vector<float> back(take.size());
    EXPECT_EQ(sf_readf_float(f, back.data(), 4800), 4800);
    sf_close(f);
    // The file stores 32-bit floats, so the samples read back bit for bit and the comparison is
    // exact.
    EXPECT_EQ(back, take);
}

}  // namespace
