// The audio thread against the virtual codec: whole periods from partial reads, recovery from read and
// write errors, the capture re-alignment after a playback error, and the mixer switch.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "audio/arecord.h"
#include "log/log.h"
#include "platform/codec_mixer.h"
#include "platform/sim/codec/virtual_codec_config.h"
#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

constexpr int DELAY_FRAMES = 128;  // the playback starts with two periods of silence

struct AudioRun {
    std::string dir;
    ChildResult child;
    std::vector<float> in;
    std::vector<float> out;
    std::string events;
};

// Runs the audio thread in a child process on a free-running codec until it has played `periods`.
AudioRun run_audio_thread(const std::string& inject, long periods) {
    AudioRun run;
    run.dir = make_temp_dir();
    run.in = signal_24bit(48000, 3);
    EXPECT_TRUE(write_wav(run.dir + "/in.wav", run.in, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    VirtualCodecOptions codec;
    codec.infile = run.dir + "/in.wav";
    codec.outfile = run.dir + "/out.wav";
    codec.realtime = false;
    codec.inject = inject;
    codec.events = run.dir + "/events.txt";
    run.child = run_in_child([&] {
        debug_log_create();
        if (virtual_codec_install(codec, run.dir) != 0) return 10;
        AudioThreadControl control;
        passthrough_test.store(1);  // the codec path alone, without the reverb
        std::thread audio(pcm_read, &control);
        while (audio_periods_played.load() < periods)
            usleep(1000);
        control.quit.store(1);
        audio.join();
        debug_log_drain();  // the audio thread's lines wait in the real-time ring, as in the unit
        return 0;
    });
    EXPECT_TRUE(read_wav(codec.outfile, &run.out, nullptr, nullptr));
    run.events = read_file(codec.events);
    return run;
}

// Frame f of the output equals frame f - delay of the looped input, from `from` to `to`.
void expect_delayed_copy(const AudioRun& run, size_t from, size_t to, size_t delay) {
    const size_t in_frames = run.in.size() / 2;
    ASSERT_LE(to * 2, run.out.size());
    for (size_t f = from; f < to; ++f) {
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(run.out[f * 2 + c], run.in[((f - delay) % in_frames) * 2 + c]) << "frame " << f;
        }
    }
}

TEST(AudioThread, TransientCaptureErrorsLoseNoFrame) {
    // A read of 40 frames, then -EAGAIN, -EPIPE and -ESTRPIPE: every period is still whole and in order.
    AudioRun run =
        run_audio_thread("capture:partial@3=40 capture:eagain@5 capture:epipe@7 capture:estrpipe@9", 300);
    ASSERT_TRUE(run.child.exited);
    ASSERT_EQ(run.child.status, 0) << run.child.out;
    EXPECT_NE(run.child.out.find("[ORVO WARN] t["), std::string::npos);
    EXPECT_NE(run.child.out.find("pcm_read(): EPIPE"), std::string::npos);
    EXPECT_NE(run.child.out.find("pcm_read(): ESTRPIPE"), std::string::npos);
    EXPECT_NE(run.events.find("partial"), std::string::npos) << run.events;
    expect_delayed_copy(run, DELAY_FRAMES, 290 * 64, DELAY_FRAMES);
    remove_tree(run.dir);
}

}  // namespace

namespace {

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(AudioThread, PlaybackErrorRealignsTheCaptureHundredPeriodsLater) {
    // The playback's cumulative count includes its two primed periods, so the error hits period 498.
    AudioRun run = run_audio_thread("playback:epipe@500", 700);
    ASSERT_EQ(run.child.status, 0) << run.child.out;
    EXPECT_NE(run.events.find("inject playback epipe"), std::string::npos) << run.events;
    for (int period : {0, 10, 598}) {
        std::string line = "capture realigned at period [" + std::to_string(period) + "]";
        EXPECT_EQ(count_of(run.child.out, line), 1) << line << "\n" << run.child.out;
    }
    EXPECT_EQ(count_of(run.child.out, "capture realigned"), 3);
    remove_tree(run.dir);
}

TEST(AudioThread, HardCaptureErrorReopensTheCaptureWhilePlaybackGoesOn) {
    // Each reopen tries ten opens in a row: 25 failed opens make two failed reopens, then a good one.
    AudioRun run = run_audio_thread("capture:error@50 capture:openfail=25", 600);
    ASSERT_EQ(run.child.status, 0) << run.child.out;
    EXPECT_EQ(count_of(run.child.out, "pcm_read(): error: "), 1) << run.child.out;
    EXPECT_EQ(count_of(run.child.out, "pcm_read [-1]"), 1);
    EXPECT_EQ(count_of(run.child.out, "no recording card found"), 2);
    EXPECT_EQ(count_of(run.child.out, "capture reopen failed, retrying"), 2);
    EXPECT_EQ(count_of(run.child.out, "capture reopened"), 1);
    // Before the error the output is the input; it ends with sound again after the reopen.
    expect_delayed_copy(run, DELAY_FRAMES, 40 * 64, DELAY_FRAMES);
    float tail_energy = 0;
    for (size_t i = run.out.size() - 64 * 64 * 2; i < run.out.size(); ++i)
        tail_energy += run.out[i] * run.out[i];
    EXPECT_GT(tail_energy, 1.0f);
    remove_tree(run.dir);
}

TEST(AudioThread, MixerSwitchIsTouchedOnlyOnAChangeAndAMissingSwitchIsSkipped) {
    struct Case {
        bool element;
        const char* expected_state;
        int warnings;
    } cases[] = {{true, "open\nbypass 0\nopen\nbypass 1\n", 0}, {false, "open\nopen\n", 2}};
    for (const Case& c : cases) {
        std::string dir = make_temp_dir();
        VirtualCodecOptions codec;
        codec.mixer_state = dir + "/mixer.txt";
        codec.no_bypass_element = !c.element;
        ChildResult r = run_in_child([&] {
            debug_log_create();
            if (virtual_codec_install(codec, dir) != 0) return 10;
            set_line_bypass(1);  // the start-up state: nothing to do
            set_line_bypass(0);
            set_line_bypass(0);
            set_line_bypass(1);
            return 0;
        });
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(codec.mixer_state), c.expected_state);
        EXPECT_EQ(count_of(r.out, "no \"Output Mixer Line Bypass\" switch"), c.warnings) << r.out;
        remove_tree(dir);
    }
}

}  // namespace
