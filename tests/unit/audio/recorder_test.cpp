// Recording the raw input into a slot and auditioning a slot's buffers on the audio thread: the take's
// exact length, the stop at the limit, requests that arrive late or while the slot builds, the take made
// the slot's sample with no files listed, and audition positions that stay inside the buffers.
#include "audio/recorder.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/signal_chain.h"
#include "convolution/conv_system.h"
#include "dsp/real_fft.h"
#include "model/mcu_commands.h"
#include "model/patch.h"
#include "model/recording.h"

namespace {

constexpr int N = 64;

class Recorder : public ::testing::Test {
  protected:
    // A take's build plans transforms: av_tx plans them at once, where FFTW would measure for seconds.
    void SetUp() override {
        saved_backend = real_fft_preferred_backend();
        real_fft_prefer_backend(&REAL_FFT_AVTX);
        clear();
    }
    void TearDown() override {
        clear();
        real_fft_prefer_backend(saved_backend);
    }
    static void clear() {
        recorder_reset();
        conv_system_reset(&conv_system_a);
        conv_system_reset(&conv_system_b);
        conv_system_set_catalog({[] { return 0; }, [](int, char*, size_t) { return false; }});
        active_slot.store(SLOT_A);
        other_slot.store(SLOT_B);
        global_wet.store(1.0f);
        signal_chain_reset();
        McuCommand c;
        while (mcu_command_take(&c)) {
        }
    }
    // One period of input whose samples count up from `first` (left) and down (right).
    void period(int first) {
        float l[N], r[N];
        for (int i = 0; i < N; ++i) {
            l[i] = static_cast<float>(first + i) * 1e-6f;
            r[i] = -l[i];
        }
        recorder_period(l, r, N);
    }
    const RealFftBackend* saved_backend = nullptr;
};

TEST_F(Recorder, ATakeKeepsItsSlotAndLengthAndBecomesTheSampleWithNoFilesListed) {
    toggle_recording();
    period(0);  // the request is taken at the start of this period, which is recorded
    ASSERT_EQ(recording.load(), 1);
    active_slot.store(SLOT_B);  // a swap that slipped through does not move the take
    for (int p = 1; p < 750; ++p)
        period(p * N);
    toggle_recording();
    period(750 * N);  // not recorded: the stop comes first
    EXPECT_EQ(recording.load(), 0);
    EXPECT_EQ(rec_pos.load(), 48000);
    EXPECT_EQ(last_take.slot.load(), SLOT_A);
    EXPECT_EQ(last_take.frames.load(), 48000);
    EXPECT_EQ(recording_pending.load(), 1);
    EXPECT_EQ(conv_system_a.take_pending.load(), 1);
    EXPECT_EQ(conv_system_b.take_pending.load(), 0);
    EXPECT_FLOAT_EQ(conv_system_a.source_buffers[0][47999], 47999e-6f);
    EXPECT_FLOAT_EQ(conv_system_a.source_buffers[1][12345], -12345e-6f);

    // The slot's compute thread takes it up although the lists are empty, with the take's own size.
    for (int i = 0; i < 4 && conv_system_a.take_copied.load() != last_take.stops.load(); ++i)
        compute_step(&conv_system_a);
    EXPECT_EQ(conv_system_a.take_copied.load(), last_take.stops.load());
    EXPECT_EQ(slot_views[SLOT_A].ir_nfram.load(), 48000);
    EXPECT_EQ(slot_views[SLOT_A].channels.load(), 2);
    EXPECT_FLOAT_EQ(slot_views[SLOT_A].ir_seconds.load(), 1.0f);
    EXPECT_FLOAT_EQ(conv_system_a.take_buffer[2 * 47999], 47999e-6f);
    EXPECT_FLOAT_EQ(conv_system_a.take_buffer[2 * 47999 + 1], -47999e-6f);
    EXPECT_FLOAT_EQ(slot_views[SLOT_A].peak_ratio[1].load(), 1.0f);
}

TEST_F(Recorder, TheLimitStopsTheRecordingAndALateStopDoesNotStartAnother) {
    toggle_recording();
    int periods = 0;
    while (recording.load() != 0 || periods == 0) {
        period(0);
        ASSERT_LT(++periods, 20000);
    }
    EXPECT_EQ(rec_pos.load(), REC_MAX_FRAMES);
    EXPECT_EQ(periods, REC_MAX_FRAMES / N);
    // The panel's stop was pressed as the limit struck: it asks for a stop, which is dropped.
    recording_request.store(REC_REQUEST_STOP);
    period(0);
    EXPECT_EQ(recording.load(), 0);
    EXPECT_EQ(recording_request.load(), REC_REQUEST_NONE);
    EXPECT_EQ(last_take.stops.load(), 1u);
    // The stop put the status indicator back to idle through the panel's queue.
    std::vector<uint8_t> status;
    McuCommand c;
    while (mcu_command_take(&c))
        if (c.bytes[0] == MCU_CMD_STATUS_LED) status.push_back(c.bytes[1]);
    EXPECT_EQ(status, (std::vector<uint8_t>{0x00, 0xFF}));
}

TEST_F(Recorder, AStartWaitsWhileTheSlotBuildsOrItsLastTakeIsNotCopied) {
    conv_system_a.building.store(1);
    toggle_recording();
    period(0);
    EXPECT_EQ(recording.load(), 0);
    EXPECT_EQ(recording_request.load(), REC_REQUEST_START) << "the request is dropped instead of waiting";
    conv_system_a.building.store(0);
    period(0);
    EXPECT_EQ(recording.load(), 1);
    // While recording, the slot builds nothing from the buffers being written.
    slot_views[SLOT_A].channels.store(2);
    preset_params.slot[SLOT_A].attack.store(0.3f);
    compute_step(&conv_system_a);
    EXPECT_EQ(conv_system_a.building.load(), 0);
    EXPECT_EQ(conv_system_a.state, COMPUTE_POLL);

    toggle_recording();
    period(0);
    ASSERT_EQ(conv_system_a.take_pending.load(), 1);
    toggle_recording();
    period(0);
    EXPECT_EQ(recording.load(), 0) << "a new take would overwrite one not yet copied";
    compute_step(&conv_system_a);  // the build starts ...
    period(0);
    EXPECT_EQ(recording.load(), 0) << "a recording started while the slot builds";
    compute_step(&conv_system_a);  // ... with the copy
    EXPECT_EQ(conv_system_a.take_pending.load(), 0);
    period(0);
    EXPECT_EQ(recording.load(), 1);
}

TEST_F(Recorder, SlotSwapsAreRefusedWhileRecordingOrAuditioning) {
    float in[N] = {}, out_l[N], out_r[N];
    for (const char* what : {"recording", "auditioning"}) {
        SCOPED_TRACE(what);
        if (what[0] == 'r')
            toggle_recording();
        else
            toggle_audition(AUDITION_SOURCE);
        recorder_period(in, in, N);
        slot_swap_request.store(1);
        const uint32_t swaps = slot_swaps.load();
        process(N, in, in, out_l, out_r);
        EXPECT_EQ(slot_swaps.load(), swaps);
        EXPECT_EQ(slot_swap_request.load(), 0);
        EXPECT_EQ(active_slot.load(), SLOT_A);
        clear();
    }
}

// Audition of slot A's source (gain 0.5) or response (gain 5), over a source or response of length L whose
// frame k holds k + 1: the position after some periods, and the first frames of the last period.
TEST_F(Recorder, AuditionWrapsModuloTheLengthAndStaysInsideTheBuffers) {
    struct Case {
        int source;
        int length;
        int periods;
        int position_after;
        std::vector<float> last_period_start;  // the left channel, gain and wet included
    } cases[] = {
        {AUDITION_SOURCE, 1000, 16, 24, {0.5f * 961, 0.5f * 962}},
        {AUDITION_SOURCE, 10, 3, 192 % 10, {0.5f * 9, 0.5f * 10, 0.5f * 1}},
        {AUDITION_SOURCE, 0, 5, 0, {0.0f, 0.0f}},
        {AUDITION_RESPONSE, 100, 2, 28, {5.0f * 65, 5.0f * 66}},
        {AUDITION_SOURCE, IR_BUFFER_FRAMES, 16500, (16500 * 64) % IR_BUFFER_FRAMES, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.source << " length " << c.length);
        clear();
        float* l =
            c.source == AUDITION_SOURCE ? conv_system_a.source_buffers[0] : conv_system_a.response_buffers[0];
        for (int k = 0; k < 1000; ++k)
            l[k] = static_cast<float>(k + 1);
        if (c.source == AUDITION_SOURCE)
            slot_views[SLOT_A].audition_frames.store(c.length);
        else
            slot_views[SLOT_A].response_frames.store(c.length);
        toggle_audition(c.source);
        float in[N] = {}, out_l[N], out_r[N];
        for (int p = 0; p < c.periods; ++p) {
            recorder_period(in, in, N);
            ASSERT_TRUE(audition_play(N, out_l, out_r));
        }
        EXPECT_EQ(audition_position(), c.position_after);
        for (size_t i = 0; i < c.last_period_start.size(); ++i)
            EXPECT_FLOAT_EQ(out_l[i], c.last_period_start[i]) << i;
    }
    // Wet at 0 silences it; a second press stops it and the chain plays again.
    clear();
    slot_views[SLOT_A].audition_frames.store(1000);
    conv_system_a.source_buffers[0][0] = 1.0f;
    global_wet.store(0.0f);
    toggle_audition(AUDITION_SOURCE);
    float in[N] = {}, out_l[N], out_r[N];
    recorder_period(in, in, N);
    ASSERT_TRUE(audition_play(N, out_l, out_r));
    EXPECT_EQ(out_l[0], 0.0f);
    toggle_audition(AUDITION_SOURCE);
    recorder_period(in, in, N);
    EXPECT_FALSE(audition_play(N, out_l, out_r));
    EXPECT_EQ(conv_system_a.claimed.load(), 0);
}

}  // namespace
