// The signal chain on the running engine: predelay moves and feedback, the gate, the limiter, and an IR
// change while audio plays, with the slot's compute thread building in the background.
#include "audio/signal_chain.h"

#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "convolution/conv_system.h"
#include "dsp/predelay.h"
#include "model/patch.h"
#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"
#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

constexpr int N = 64;

// Settles a fresh line at its first (1-frame) delay.
void settle(PredelayLine& line) {
    predelay_init(line);
    for (int i = 0; i < 3 * PREDELAY_MOVE_FRAMES; ++i)
        predelay_process(line, 0.0f, 0.0f);
}

// Frames from an impulse in to its first echo out.
int impulse_delay(PredelayLine& line, float feedback) {
    for (int i = 0; i < PREDELAY_FRAMES; ++i)
        if (predelay_process(line, i == 0 ? 1.0f : 0.0f, feedback) != 0.0f) return i;
    return -1;
}

TEST(Predelay, LongRequestIsCappedAtTheRing) {
    PredelayLine* line = new PredelayLine;
    settle(*line);
    EXPECT_EQ(line->delay_frames, 1);
    predelay_request_time(*line, 3.0f);
    for (int i = 0; i < 2 * PREDELAY_MOVE_FRAMES; ++i)
        predelay_process(*line, 0.0f, 0.0f);
    EXPECT_EQ(line->delay_frames, PREDELAY_FRAMES - 1);
    EXPECT_EQ(impulse_delay(*line, 0.0f), PREDELAY_FRAMES - 1);
    delete line;
}

TEST(Predelay, SecondRequestWaitsForTheRunningMove) {
    PredelayLine* line = new PredelayLine;
    settle(*line);
    predelay_request_time(*line, 0.1f);
    predelay_process(*line, 0.0f, 0.0f);  // taken at once: the line is at rest
    EXPECT_EQ(line->delay_frames, 4800);
    for (int i = 0; i < 480; ++i)
        predelay_process(*line, 0.0f, 0.0f);
    predelay_request_time(*line, 0.2f);  // 10 ms later
    int moved_at = -1;
    for (int i = 481; i < 3 * PREDELAY_MOVE_FRAMES && moved_at < 0; ++i) {
        predelay_process(*line, 0.0f, 0.0f);
        if (line->delay_frames != 4800) moved_at = i;
    }
    EXPECT_EQ(line->delay_frames, 9600);
    EXPECT_NEAR(moved_at, PREDELAY_MOVE_FRAMES, 2);  // when the first move ended
    for (int i = 0; i < 2 * PREDELAY_MOVE_FRAMES; ++i)
        predelay_process(*line, 0.0f, 0.0f);
    EXPECT_EQ(impulse_delay(*line, 0.0f), 9600);
    delete line;
}

TEST(Predelay, FeedbackRepeatsAtTheDelay) {
    PredelayLine* line = new PredelayLine;
    settle(*line);
    predelay_request_time(*line, 0.01f);
    for (int i = 0; i < 2 * PREDELAY_MOVE_FRAMES; ++i)
        predelay_process(*line, 0.0f, 0.5f);
    std::vector<float> out(2000);
    for (int i = 0; i < 2000; ++i)
        out[i] = predelay_process(*line, i == 0 ? 1.0f : 0.0f, 0.5f);
    EXPECT_FLOAT_EQ(out[480], 0.5f);  // (1 - feedback) of the input, then feedback per round
    EXPECT_FLOAT_EQ(out[960], 0.25f);
    EXPECT_FLOAT_EQ(out[1440], 0.125f);
    EXPECT_EQ(out[700], 0.0f);
    delete line;
}

// A decaying noise-like stereo response, falling by e^-decay over its length.
std::vector<float> decaying_ir(int frames, unsigned seed, float level, float decay = 5.0f) {
    std::vector<float> v(2 * static_cast<size_t>(frames));
    unsigned x = seed;
    for (int i = 0; i < 2 * frames; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = level * static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23) *
               expf(-decay * (i / 2) / frames);
    }
    return v;
}

class ChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        conv_system_set_catalog({ir_list_count, ir_list_path});
        for (int s = 0; s < 2; ++s) {
            SlotParams& p = preset_params.slot[s];
            p.ir_index.store(0);
            p.wet_eff.store(1.0f);
            p.feedback.store(0.0f);
            p.slew.store(0.05f);
            p.attack.store(0.0f);
            p.release.store(1.0f);
            p.pos_eff.store(0.0f);
            set_pitch(p, 0.0f);
            set_width(p, 1.0f);
        }
        preset_params.dry.store(0.0f);
        preset_params.dry_mode.store(DRY_MIX);
        preset_params.threshold.store(0);
        bypass_a.store(0);
        bypass_b.store(1);
        xfade_eff.store(0.0f);
        norm_mode.store(NORM_RMS);
        signal_chain_reset();
    }
    void TearDown() override {
        conv_system_reset(&conv_system_a);
        conv_system_reset(&conv_system_b);
        num_ir_files.store(0);
        norm_mode.store(NORM_RMS);
        remove_tree(root);
    }
    void list_ir(int index, const std::vector<float>& data) {
        const std::string unit = "/media/internal/ir" + std::to_string(index) + ".wav";
        ASSERT_TRUE(write_wav(host_path(unit), data, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        snprintf(ir_files[index], sizeof ir_files[index], "%s", unit.c_str());
        if (num_ir_files.load() <= index) num_ir_files.store(index + 1);
    }
    // Builds slot A's first response in this thread, with its layers computed in the audio calls.
    void build_slot_a() {
        conv_system_a.synchronous = true;
        for (int i = 0; i < 8 && !conv_system_a.ir_ready.load(); ++i)
            compute_step(&conv_system_a);
        ASSERT_EQ(conv_system_a.ir_ready.load(), 1);
    }
    // One period; the generator gives the input sample of absolute frame t.
    template <typename Gen>
    void run(int periods, Gen gen, std::vector<float>* left = nullptr) {
        float il[N], ir[N], ol[N], orr[N];
        for (int p = 0; p < periods; ++p) {
            for (int i = 0; i < N; ++i)
                il[i] = ir[i] = gen(frame + i);
            ASSERT_EQ(process(N, il, ir, ol, orr), 0);
            frame += N;
            if (left) left->insert(left->end(), ol, ol + N);
        }
    }

    std::string root;
    long frame = 0;
};

float noise(long t) {
    unsigned x = static_cast<unsigned>(t) * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    return static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 24);
}

TEST_F(ChainTest, SlotSwapIsPublishedOnceForTheOwnersOfWhatFollowsIt) {
    const uint32_t swaps = slot_swaps.load();
    const int was_active = active_slot.load();
    slot_swap_request.store(1);
    run(2, [](long) { return 0.0f; });
    EXPECT_EQ(slot_swaps.load(), swaps + 1);  // once, in the period that swaps
    EXPECT_NE(active_slot.load(), was_active);
    EXPECT_EQ(other_slot.load(), was_active);
    EXPECT_EQ(slot_swap_request.load(), 0);
    slot_swap_request.store(1);  // back, for the tests after this one
    run(1, [](long) { return 0.0f; });
}

TEST_F(ChainTest, GateClosesBelowThresholdWhileTheTailRings) {
    list_ir(0, decaying_ir(96000, 5, 0.5f, 1.0f));  // 2 s, still ringing when the gate closes
    build_slot_a();
    preset_params.threshold.store(41);  // -40 dB
    run(375, noise);                    // 0.5 s of loud input
    EXPECT_EQ(gate.load(), 0.0f);
    // Silence: the gate closes in the period after the envelope falls below 0.01.
    float previous_envelope = envelope.load();
    int closed_at = -1;
    std::vector<float> out;
    for (int p = 0; p < 3000 && closed_at < 0; ++p) {  // the peak hold falls by 0.99995 a frame
        run(
            1, [](long) { return 0.0f; }, &out);
        if (gate.load() == 1.0f) closed_at = p;
        if (closed_at < 0) previous_envelope = envelope.load();
    }
    ASSERT_GE(closed_at, 0);
    EXPECT_LT(previous_envelope, 0.01f);
    out.clear();
    run(
        15, [](long) { return 0.0f; }, &out);
    double energy = 0.0;
    for (float v : out)
        energy += v * v;
    EXPECT_GT(energy, 1e-6);  // the response keeps ringing with the feed gated
}

TEST_F(ChainTest, LimiterHoldsHotOutputBelowCeiling) {
    norm_mode.store(NORM_PEAK);  // a raw 2000-frame noise response: gain far above 1
    list_ir(0, decaying_ir(2000, 6, 1.0f));
    build_slot_a();
    run(40, [](long) { return 0.0f; });
    std::vector<float> out;
    bool clipped = false, limited = false;
    for (int p = 0; p < 1500; ++p) {
        run(
            1, [](long t) { return 0.5f * sinf(0.065f * t); }, &out);
        clipped = clipped || output_clip.load();
        limited = limited || limiter_active.load();
    }
    EXPECT_TRUE(clipped);
    EXPECT_TRUE(limited);
    // The detector's low-pass settles with a time constant of about 0.15 s: its attack is over by 0.5 s.
    float peak = 0.0f;
    for (size_t i = 24000; i < out.size(); ++i)
        peak = std::max(peak, fabsf(out[i]));
    EXPECT_LE(peak, LIMITER_CEILING);
    EXPECT_GT(peak, 0.9f);
}

// An IR change while audio plays: the compute thread builds, the audio side rotates and crossfades.
TEST_F(ChainTest, ResponseChangeCrossfadesAndASecondChangeWaits) {
    // The middle response is the first inverted: the fades pass through full cancellation, the hardest
    // case for smoothness, while all three have the same level.
    std::vector<float> first = decaying_ir(4800, 7, 1.0f), inverted = first;
    for (float& v : inverted)
        v = -v;
    list_ir(0, first);
    list_ir(1, inverted);
    list_ir(2, first);
    preset_params.slot[SLOT_A].slew.store(0.1f);
    conv_system_a.synchronous = true;
    std::thread compute(compute_thread, &conv_system_a);
    auto tone = [](long t) { return 0.3f * sinf(0.3f * t); };
    std::vector<float> out;
    // Plays until the slot has rotated `rotations` times, and then to the end of its fade when asked.
    int rotations = 0;
    std::vector<long> rotated_at;
    auto play = [&](int wanted, bool to_fade_end) {
        PartitionedConvolver* seen = conv_system_a.active;
        for (int p = 0; p < 200000 && (rotations < wanted || (to_fade_end && conv_system_a.ir_fade > 0.0f));
             ++p) {
            run(1, tone, &out);
            if (conv_system_a.active != seen) {
                seen = conv_system_a.active;
                ++rotations;
                rotated_at.push_back(frame - N);
            }
            if (rotations < wanted) usleep(100);  // leave the compute thread room to build
        }
    };
    play(1, true);
    ASSERT_EQ(rotations, 1);
    run(100, tone, &out);
    const long steady_old = frame;

    preset_params.slot[SLOT_A].ir_index.store(1);
    play(2, false);
    ASSERT_EQ(rotations, 2);
    // A third response requested right after the second rotation waits until that fade has ended.
    preset_params.slot[SLOT_A].ir_index.store(2);
    const long fade_end = rotated_at[1] + static_cast<long>(0.1 * 48000);
    for (int i = 0; i < 100000 && !conv_system_a.ir_ready.load(); ++i)
        usleep(200);  // hold the audio until the compute thread has published
    ASSERT_EQ(conv_system_a.ir_ready.load(), 1);
    ASSERT_LT(frame, fade_end - N);
    play(3, true);
    compute_thread_cancel(&conv_system_a);
    compute.join();
    ASSERT_EQ(rotations, 3);
    EXPECT_GE(rotated_at[2], fade_end - N);
    EXPECT_LE(rotated_at[2], fade_end + 2 * N);
    run(250, tone, &out);

    // The crossfade is smooth: no step larger than the steady outputs' own steps.
    auto max_step = [&](long from, long to) {
        float m = 0.0f;
        for (long i = from + 1; i < to; ++i)
            m = std::max(m, fabsf(out[i] - out[i - 1]));
        return m;
    };
    const float steady = max_step(steady_old - 6400, steady_old);
    const float after = max_step(rotated_at[2] + 9600, rotated_at[2] + 12800);
    const float during = max_step(rotated_at[1], rotated_at[2] + 4800);
    EXPECT_GT(steady, 0.0f);
    // Two coherent responses under an equal-power fade can sum to sqrt(2) of either; a switch without a
    // fade would step by the whole difference of the two outputs (here twice the level), far beyond this.
    EXPECT_LE(during, 1.5f * std::max(steady, after));
}

}  // namespace
