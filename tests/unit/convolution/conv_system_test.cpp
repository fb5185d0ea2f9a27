// Impulse-response slots: response shaping, pitch, reversal, the long-response cut, and what a failed load
// leaves behind, on IR files generated into a sandbox.
#include "convolution/conv_system.h"

#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"
#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

// A decaying noise-like stereo response whose two channels differ.
std::vector<float> decaying_ir(int frames, unsigned seed) {
    std::vector<float> v(2 * static_cast<size_t>(frames));
    unsigned x = seed;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            x = x * 1664525u + 1013904223u;
            const float noise = static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23);
            v[2 * i + c] = noise * expf(-4.0f * i / frames) * (c == 0 ? 0.8f : 0.5f);
        }
    }
    return v;
}

class ConvSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        norm_mode.store(NORM_RMS);
        conv_system_set_catalog({ir_list_count, ir_list_path});
    }
    void TearDown() override {
        conv_system_reset(&slot);
        num_ir_files.store(0);
        remove_tree(root);
    }
    // Writes a file and lists it at the given index.
    void list_ir(int index, const std::vector<float>& data, int channels) {
        const std::string unit = "/media/internal/ir" + std::to_string(index) + ".wav";
        ASSERT_TRUE(write_wav(host_path(unit), data, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        snprintf(ir_files[index], sizeof ir_files[index], "%s", unit.c_str());
        if (num_ir_files.load() <= index) num_ir_files.store(index + 1);
    }
    // Runs the compute thread's steps in this thread until the response is published (or nothing builds).
    void build() {
        slot.ir_ready.store(0);
        for (int i = 0; i < 8 && !slot.ir_ready.load(); ++i)
            compute_step(&slot);
    }
    std::vector<float> response(int channel) {
        return std::vector<float>(slot.response_buffers[channel],
                                  slot.response_buffers[channel] + view.response_frames.load());
    }

    std::string root;
    SlotParams params;
    SlotView view{'A'};
    ConvSystem slot{'A', &params, &view};
};

TEST(ShapeResponse, PositionFadeInAndDecayLengths) {
    const int frames = 4800;  // 0.1 s of a constant source, so the output is the gain itself
    const float seconds = 0.1f;
    std::vector<float> source(frames, 1.0f), out(2 * frames, 7.0f);

    // Start at the very end: nothing of the sample is used.
    EXPECT_EQ(
        shape_response(out.data(), source.data(), frames, NORM_PEAK, seconds, seconds, 0.0f, 0.05f, 1.0f), 0);
    for (int i = 0; i < 2400; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;

    // Fade-in over 2400 frames from 1/2400 to 1, then a decay whose gain reaches 0 after 480 frames.
    std::fill(out.begin(), out.end(), 7.0f);
    const int written =
        shape_response(out.data(), source.data(), frames, NORM_PEAK, seconds, 0.0f, 0.05f, 0.01f, 1.0f);
    EXPECT_NEAR(written, 2400 + 480, 1);
    EXPECT_FLOAT_EQ(out[0], 1.0f / 2400);
    EXPECT_FLOAT_EQ(out[1199], 0.5f);
    EXPECT_FLOAT_EQ(out[2399], 1.0f);
    EXPECT_NEAR(out[2399 + 240], 0.5f, 0.003f);
    EXPECT_EQ(out[written - 1], 0.0f);

    // A start of 0.05 s uses the second half only.
    std::vector<float> ramp(frames);
    for (int i = 0; i < frames; ++i)
        ramp[i] = static_cast<float>(i);
    const int tail =
        shape_response(out.data(), ramp.data(), frames, NORM_PEAK, seconds, 0.05f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(tail, 2400);
    EXPECT_NEAR(out[0], 2400.0f * (1.0f - 1.0f / 48000), 0.001f);  // decay step seconds / (n x decay_s)
}

TEST(ShapeResponse, NormalisationModes) {
    const int frames = 1000;
    const float seconds = frames / 48000.0f;
    std::vector<float> source(frames), base(frames), out(frames);
    for (int i = 0; i < frames; ++i)
        source[i] = sinf(0.05f * i) * (1.0f - i / 2000.0f);
    const int n = shape_response(base.data(), source.data(), frames, NORM_PEAK, seconds, 0.0f, 0.0f,
                                 seconds * 0.5f, 1.0f);
    double e = 0.0, t = 0.0;
    for (int i = 0; i < n; ++i) {
        e += static_cast<double>(base[i]) * base[i];
        t += static_cast<double>(source[i]) * source[i];
    }
    const float p = 0.5f;  // a quieter channel of a stereo file
    const struct {
        int mode;
        double gain;
    } cases[] = {
        {NORM_PEAK, p}, {NORM_ENERGY, p / e}, {NORM_RMS, p / sqrt(e)}, {NORM_MATCH, p * sqrt(t / e)}};
    for (const auto& c : cases) {
        ASSERT_EQ(
            shape_response(out.data(), source.data(), frames, c.mode, seconds, 0.0f, 0.0f, seconds * 0.5f, p),
            n);
        for (int i = 0; i < n; i += 37)
            ASSERT_NEAR(out[i], base[i] * c.gain, 1e-5 * (1.0 + fabs(base[i] * c.gain)))
                << c.mode << " " << i;
    }
    // A silent source cannot be normalised by energy: the gain is 0, not a division by zero.
    std::vector<float> silent(frames, 0.0f);
    shape_response(out.data(), silent.data(), frames, NORM_RMS, seconds, 0.0f, 0.0f, seconds, 1.0f);
    EXPECT_EQ(out[10], 0.0f);
}

TEST_F(ConvSystemTest, PitchResamplesTheShapedResponse) {
    list_ir(0, decaying_ir(4800, 1), 2);
    build();
    ASSERT_EQ(slot.ir_ready.load(), 1);
    const std::vector<float> plain = response(0);
    ASSERT_EQ(plain.size(), 4800u);  // release 1 renders the whole sample

    set_pitch(params, 0.0075f);  // 0.015 octaves: inside the dead band
    build();
    EXPECT_EQ(response(0), plain);

    set_pitch(params, 0.5f);  // +1 octave: half as long, every second frame
    build();
    ASSERT_EQ(view.response_frames.load(), 2400);
    for (int i = 0; i < 2400; i += 7)
        ASSERT_FLOAT_EQ(slot.response_buffers[0][i], plain[2 * i]) << i;
    EXPECT_EQ(slot.response_buffers[0][3000], 0.0f);

    set_pitch(params, -0.5f);  // -1 octave: the first half stretched over the whole length
    build();
    ASSERT_EQ(view.response_frames.load(), 4800);
    for (int i = 0; i < 2399; i += 7) {
        ASSERT_FLOAT_EQ(slot.response_buffers[0][2 * i], plain[i]) << i;
        ASSERT_NEAR(slot.response_buffers[0][2 * i + 1], 0.5f * (plain[i] + plain[i + 1]), 1e-6f) << i;
    }
}

TEST_F(ConvSystemTest, ReversalFollowsTheRequest) {
    const std::vector<float> ir = decaying_ir(3000, 2);
    list_ir(0, ir, 2);
    build();
    const std::vector<float> source0(slot.source_buffers[0], slot.source_buffers[0] + 3000);
    const std::vector<float> forward = response(0);

    params.reverse.store(1);
    build();
    EXPECT_EQ(params.reverse_applied.load(), 1);
    EXPECT_EQ(slot.source_buffers[0][0], source0[2999]);
    EXPECT_NE(response(0), forward);

    // A shaping change with the request unchanged does not reverse again.
    params.attack.store(0.1f);
    build();
    EXPECT_EQ(slot.source_buffers[0][0], source0[2999]);

    params.attack.store(0.0f);
    params.reverse.store(0);
    build();
    EXPECT_EQ(std::vector<float>(slot.source_buffers[0], slot.source_buffers[0] + 3000), source0);
    EXPECT_EQ(response(0), forward);
}

TEST_F(ConvSystemTest, LongResponseIsCutAndTheConvolverCoversTheLongestSize) {
#if defined(__SANITIZE_THREAD__)
    // One thread shaping 20 s of audio has nothing to race with, and under the thread sanitizer it takes
    // longer than a test may.
    GTEST_SKIP() << "single-threaded length rule; too slow under ThreadSanitizer";
#endif
    const int frames = 960000;  // 20 s, longer than the cut
    list_ir(0, decaying_ir(frames, 3), 2);
    build();
    ASSERT_EQ(slot.ir_ready.load(), 1);
    const PartitionedConvolver* conv = slot.standby;
    ASSERT_EQ(conv->state(), CONV_RUNNING);
    const ConvLayer* last = &conv->layer(conv->layer_count() - 1);
    ASSERT_EQ(last->partsize, 32768u);
    ASSERT_EQ(last->npar, 31u);  // configured for 1048576 frames
    // Partitions beyond frame 952576 hold no impulse data.
    for (uint32_t k = 0; k < last->npar; ++k) {
        const bool has_data = last->impulse_spectra[0][k] != nullptr;
        EXPECT_EQ(has_data, last->offs + k * 32768 < static_cast<uint32_t>(RESPONSE_CUT_FRAMES)) << k;
    }
}

TEST_F(ConvSystemTest, FailedLoadLeavesSilenceAndNothingStale) {
    list_ir(0, decaying_ir(2000, 4), 2);
    build();
    ASSERT_EQ(slot.standby->state(), CONV_RUNNING);
    slot.ir_ready.store(0);  // the audio thread did not take it: the running instance is still standby

    snprintf(ir_files[1], sizeof ir_files[1], "/media/internal/missing.wav");
    num_ir_files.store(2);
    params.ir_index.store(1);
    const uint32_t failures = view.load_failures.load();
    build();
    EXPECT_EQ(view.load_failures.load(), failures + 1);  // the player is told, once
    EXPECT_EQ(slot.ir_ready.load(), 1);                  // published, so the audio thread rotates to silence
    EXPECT_EQ(slot.standby->state(), CONV_IDLE);
    EXPECT_EQ(view.channels.load(), 0);
    EXPECT_EQ(view.ir_nfram.load(), 0);
    EXPECT_EQ(view.ir_seconds.load(), 0.0f);
    EXPECT_EQ(view.audition_frames.load(), 0);
    EXPECT_EQ(view.response_frames.load(), 0);

    // With no sample, a shaping change builds nothing and the process lives on.
    slot.ir_ready.store(0);
    const ChildResult child = run_in_child([this] {
        params.pos_eff.store(0.3f);
        for (int i = 0; i < 8; ++i)
            compute_step(&slot);
        return slot.ir_ready.load() == 0 && slot.state == COMPUTE_POLL ? 0 : 1;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 0);
    EXPECT_NE(child.out.find("unsupported nr of channels [0]"), std::string::npos);
}

}  // namespace
