// The virtual codec driven by plain alsa-lib calls in the unit's own sequence: free-running pass-through,
// injected faults, underruns, source conversion, real-time pacing and the mixer switch.
#include <alsa/asoundlib.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sim/codec/virtual_codec_config.h"
#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

constexpr int PERIOD = 64;
constexpr double FULL_SCALE = 2147483648.0;

// What the application saw, call by call: "read 64", "read -11", "open -19", "recover 0", ...
using CallLog = std::vector<std::string>;

void note(CallLog* log, const char* call, long result) {
    if (log) log->push_back(std::string(call) + " " + std::to_string(result));
}

void close_pcm(snd_pcm_t** pcm) {
    if (!*pcm) return;
    snd_pcm_drop(*pcm);
    snd_pcm_close(*pcm);
    snd_config_update_free_global();
    *pcm = nullptr;
}

// Playback as the unit opens it: non-blocking, exactly 2 periods, 128 frames, start threshold 32.
int open_playback(snd_pcm_t** pcm) {
    int err = snd_pcm_open(pcm, "hw:0,0", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    snd_config_update_free_global();
    if (err < 0) return err;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    unsigned rate = 48000;
    snd_pcm_uframes_t buffer = 0;
    if ((err = snd_pcm_hw_params_any(*pcm, hw)) < 0 ||
        (err = snd_pcm_hw_params_set_access(*pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(*pcm, hw, SND_PCM_FORMAT_S32_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_rate_near(*pcm, hw, &rate, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(*pcm, hw, 2)) < 0 ||
        (err = snd_pcm_hw_params_set_periods(*pcm, hw, 2, 0)) < 0 ||
        (err = snd_pcm_hw_params_set_buffer_size(*pcm, hw, 128)) < 0 ||
        (err = snd_pcm_hw_params(*pcm, hw)) < 0 ||
        (err = snd_pcm_hw_params_get_buffer_size(hw, &buffer)) < 0 ||
        (err = snd_pcm_sw_params_current(*pcm, sw)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(*pcm, sw, 32)) < 0 ||
        (err = snd_pcm_sw_params(*pcm, sw)) < 0 || rate != 48000 || buffer != 128) {
        close_pcm(pcm);
        return err < 0 ? err : -EINVAL;
    }
    return 0;
}

// Capture as the unit opens it: blocking open (then non-blocking unless asked otherwise), period near
// 2667 us, buffer near min(maximum, 10 ms), avail_min 64, start threshold 1, stop threshold = boundary,
// prepared, whatever is already captured skipped, started.
int open_capture(snd_pcm_t** pcm, bool nonblock = true) {
    int err = snd_pcm_open(pcm, "hw:0,0", SND_PCM_STREAM_CAPTURE, 0);
    snd_config_update_free_global();
    if (err < 0) return err;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    unsigned rate = 48000;
    unsigned buffer_us = 0;
    unsigned period_us = 2667;
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t boundary = 0;
    if ((err = snd_pcm_nonblock(*pcm, nonblock ? 1 : 0)) < 0 || (err = snd_pcm_hw_params_any(*pcm, hw)) < 0 ||
        (err = snd_pcm_hw_params_set_access(*pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(*pcm, hw, SND_PCM_FORMAT_S32_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(*pcm, hw, 2)) < 0 ||
        (err = snd_pcm_hw_params_set_rate_near(*pcm, hw, &rate, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_get_buffer_time_max(hw, &buffer_us, nullptr)) < 0) {
        close_pcm(pcm);
        return err;
    }
    buffer_us = std::min(buffer_us, 10000u);
    if ((err = snd_pcm_hw_params_set_period_time_near(*pcm, hw, &period_us, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_buffer_time_near(*pcm, hw, &buffer_us, nullptr)) < 0 ||
        (err = snd_pcm_hw_params(*pcm, hw)) < 0 ||
        (err = snd_pcm_hw_params_get_period_size(hw, &period, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_get_buffer_size(hw, &buffer)) < 0 || period == buffer ||
        (err = snd_pcm_sw_params_current(*pcm, sw)) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(*pcm, sw, 64)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(*pcm, sw, 1)) < 0 ||
        (err = snd_pcm_sw_params_get_boundary(sw, &boundary)) < 0 ||
        (err = snd_pcm_sw_params_set_stop_threshold(*pcm, sw, boundary)) < 0 ||
        (err = snd_pcm_sw_params(*pcm, sw)) < 0 || (err = snd_pcm_prepare(*pcm)) < 0) {
        close_pcm(pcm);
        return err < 0 ? err : -EINVAL;
    }
    snd_pcm_sframes_t skip = snd_pcm_forwardable(*pcm);
    if ((skip > 0 && (err = static_cast<int>(snd_pcm_forward(*pcm, skip))) < 0) ||
        (err = snd_pcm_start(*pcm)) < 0) {
        close_pcm(pcm);
        return err;
    }
    return 0;
}

// The unit's re-alignment: keep at most one period of capture backlog, then prepare.
void realign(snd_pcm_t* capture) {
    snd_pcm_sframes_t f = snd_pcm_forwardable(capture);
    if (f > PERIOD) snd_pcm_forward(capture, f - PERIOD);
    snd_pcm_prepare(capture);
}

// Reads one period the unit's way, reading again after -EAGAIN, partial reads, -EPIPE and -ESTRPIPE.
// 0, or the error that would make the unit close the capture.
long read_period(snd_pcm_t* capture, int32_t* frames, CallLog* log, useconds_t wait_us = 0) {
    long got = 0;
    for (int tries = 0; got < PERIOD; ++tries) {
        if (tries == 100000) return -ETIMEDOUT;
        snd_pcm_sframes_t r = snd_pcm_readi(capture, frames + got * 2, PERIOD - got);
        note(log, "read", r);
        if (r > 0) {
            got += r;
        } else if (r != -EAGAIN && r != -EPIPE && r != -ESTRPIPE) {
            return r;
        }
        if (got < PERIOD && wait_us) usleep(wait_us);
    }
    return 0;
}

// Writes one period the unit's way: a full buffer waits, an error is recovered and the write retried.
long write_period(snd_pcm_t* playback, const int32_t* frames, CallLog* log, useconds_t wait_us = 0) {
    long done = 0;
    for (int tries = 0; done < PERIOD; ++tries) {
        if (tries == 100000) return -ETIMEDOUT;
        snd_pcm_sframes_t r = snd_pcm_writei(playback, frames + done * 2, PERIOD - done);
        note(log, "write", r);
        if (r >= 0) {
            done += r;
        } else if (r == -EAGAIN) {
            usleep(wait_us);
        } else {
            note(log, "recover", snd_pcm_recover(playback, static_cast<int>(r), 1));
        }
    }
    return 0;
}

// Sets the mixer switch the unit's way. Whether the element was found and set.
bool set_bypass(int on) {
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return false;
    snd_mixer_elem_t* elem = nullptr;
    if (snd_mixer_attach(mixer, "default") == 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 &&
        snd_mixer_load(mixer) == 0) {
        snd_mixer_selem_id_t* sid;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, "Output Mixer Line Bypass");
        elem = snd_mixer_find_selem(mixer, sid);
    }
    bool set = elem && snd_mixer_selem_set_playback_switch_all(elem, on) == 0;
    snd_mixer_close(mixer);
    snd_config_update_free_global();
    return set;
}

// Source frame i of a ramp: 24-bit values i + 1 and -(i + 1), so any lost or repeated frame shows.
int32_t ramp_left(long i) {
    return static_cast<int32_t>((i + 1) * 256);
}

bool write_int_wav(const std::string& path, const std::vector<int32_t>& samples, int channels, int rate,
                   int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    bool ok = sf_writef_int(f, samples.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}

bool write_ramp(const std::string& path, long frames) {
    std::vector<int32_t> samples;
    for (long i = 0; i < frames; ++i) {
        samples.push_back(ramp_left(i));
        samples.push_back(-ramp_left(i));
    }
    return write_int_wav(path, samples, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}

// Keeps alsa-lib's message about an expected failure out of the test output.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

long count(const std::string& text, const std::string& what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

double seconds_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

class VirtualCodec : public ::testing::Test {
  protected:
    void TearDown() override {
        close_pcm(&playback);
        close_pcm(&capture);
        remove_tree(dir);
    }

    // The unit's order: playback first, then capture.
    int open_both() {
        int err = open_playback(&playback);
        return err < 0 ? err : open_capture(&capture);
    }

    std::string dir = make_temp_dir();
    snd_pcm_t* capture = nullptr;
    snd_pcm_t* playback = nullptr;
};

TEST_F(VirtualCodec, FreeRunningPassThroughPlaysTheInputOnePeriodLate) {
    // 24-bit content whose length is no multiple of the period, so the source loops mid-period. Written
    // as integers: libsndfile's float-to-24-bit scaling would move some values by one step.
    std::vector<float> x = signal_24bit(3000 + 17, 5);
    std::vector<int32_t> samples;
    for (float v : x)
        samples.push_back(static_cast<int32_t>(v * FULL_SCALE));
    // Names that need quoting in the ALSA configuration.
    VirtualCodecOptions o;
    o.infile = dir + "/in 'single' \"double\" back\\slash.wav";
    o.outfile = dir + "/out $HOME {x}.wav";
    o.events = dir + "/events #1.log";
    ASSERT_TRUE(write_int_wav(o.infile, samples, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    o.realtime = false;
    ASSERT_EQ(virtual_codec_install(o, dir), 0);
    ASSERT_EQ(open_both(), 0);
    constexpr int PERIODS = 150;
    int32_t frames[2 * PERIOD];
    for (int p = 0; p < PERIODS; ++p) {
        if (p == 0 || p == 10) realign(capture);  // the unit's start-up and first periodic re-alignment
        ASSERT_EQ(read_period(capture, frames, nullptr), 0) << p;
        ASSERT_EQ(write_period(playback, frames, nullptr), 0) << p;
    }
    std::vector<float> y;
    ASSERT_TRUE(read_wav(o.outfile, &y, nullptr, nullptr)) << "the header is kept valid while playing";
    EXPECT_GT(y.size(), 0u);
    close_pcm(&playback);
    close_pcm(&capture);

    int channels = 0;
    int rate = 0;
    ASSERT_TRUE(read_wav(o.outfile, &y, &channels, &rate));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    // The clock stopped at the last read; the period queued beyond it was dropped at close.
    ASSERT_EQ(y.size(), 2u * PERIODS * PERIOD);
    const size_t in_frames = x.size() / 2;
    for (size_t f = 0; f < y.size() / 2; ++f) {
        for (int c = 0; c < 2; ++c) {
            float expected = f < PERIOD ? 0.0f : x[(f - PERIOD) % in_frames * 2 + c];
            ASSERT_EQ(y[f * 2 + c], expected) << "frame " << f << " channel " << c;
        }
    }
    const std::string events = read_file(o.events);
    EXPECT_EQ(count(events, "playback xrun "), 0) << events;
    EXPECT_EQ(count(events, "capture overrun "), 0) << events;
    EXPECT_NE(events.find("playback close frames_played=9536 xruns=0"), std::string::npos) << events;
}

TEST_F(VirtualCodec, InjectedFaultsReachTheCallerAsDocumented) {
    ASSERT_TRUE(write_ramp(dir + "/ramp.wav", 4096));
    VirtualCodecOptions o;
    o.infile = dir + "/ramp.wav";
    o.events = dir + "/events.log";
    o.realtime = false;
    o.inject =
        "capture:partial@3=40 capture:eagain@5 capture:epipe@7 capture:estrpipe@9 capture:error@11 "
        "capture:openfail=2 playback:epipe@4, playback:error@6";
    ASSERT_EQ(virtual_codec_install(o, dir), 0);
    ASSERT_EQ(open_both(), 0);
    CallLog log;
    std::vector<std::vector<int32_t>> periods;
    int32_t frames[2 * PERIOD];
    for (int p = 0; p < 16; ++p) {
        if (p == 0 || p == 10) realign(capture);
        if (read_period(capture, frames, &log) < 0) {
            // What the unit does after a read error: close the capture, open it again.
            close_pcm(&capture);
            int err = 0;
            for (int tries = 0; tries < 5 && (err = open_capture(&capture)) < 0; ++tries)
                note(&log, "open", err);
            note(&log, "open", err);
            ASSERT_EQ(err, 0);
            realign(capture);
            ASSERT_EQ(read_period(capture, frames, &log), 0);
        }
        periods.emplace_back(frames, frames + 2 * PERIOD);
        ASSERT_EQ(write_period(playback, frames, &log), 0);
    }
    // Faults fire where the cumulative frame count reaches k x 64. The capture's failed read moved the
    // clock a period on without a write, so the reopened loop finds the playback run dry once.
    const CallLog expected = {
        "read 64",   "write 64",  "read 64",    "write 64", "read 64", "write 64",  // 0..2
        "read 40",   "read 24",   "write 64",                                       // 3: partial
        "read 64",   "write -32", "recover 0",  "write 64",                         // 4: playback epipe
        "read -11",  "read 64",   "write 64",                                       // 5: eagain
        "read 64",   "write -5",  "recover -5", "write 64",                         // 6: playback error
        "read -32",  "read 64",   "write 64",                                       // 7: epipe
        "read 64",   "write 64",                                                    // 8
        "read -86",  "read 64",   "write 64",                                       // 9: estrpipe
        "read 64",   "write 64",                                                    // 10
        "read -5",   "open -19",  "open -19",   "open 0",   "read 64",              // 11: error, openfail
        "write -32", "recover 0", "write 64",                                       //     underrun
        "read 64",   "write 64",  "read 64",    "write 64", "read 64", "write 64",  // 12..14
        "read 64",   "write 64"};                                                   // 15
    EXPECT_EQ(log, expected);

    // The partial read's 24 frames land right after its 40, and the transient errors lose nothing:
    // the ramp runs on without a gap until the capture is reopened.
    std::vector<int32_t> left;
    for (int p = 0; p <= 10; ++p)
        for (int i = 0; i < PERIOD; ++i)
            left.push_back(periods[p][2 * i]);
    for (size_t i = 1; i < left.size(); ++i)
        ASSERT_EQ(left[i], left[i - 1] + 256) << "frame " << i;
    EXPECT_EQ(periods[3][2 * 40], periods[3][2 * 39] + 256);
    EXPECT_EQ(periods[3][2 * 40 + 1], -periods[3][2 * 40]);

    const std::string events = read_file(o.events);
    EXPECT_EQ(count(events, "inject "), 7) << events;
    EXPECT_EQ(count(events, "capture openfail"), 2) << events;
    EXPECT_EQ(count(events, "playback xrun "), 1) << events;
    EXPECT_NE(events.find("inject capture partial 40 pos=192"), std::string::npos) << events;
    close_pcm(&playback);
    close_pcm(&capture);

    // A fault list with a typo is refused rather than silently doing nothing.
    o.inject = "capture:eagian@5";
    ASSERT_EQ(virtual_codec_install(o, dir), 0);
    snd_lib_error_set_handler(ignore_alsa_error);
    EXPECT_EQ(open_capture(&capture), -EINVAL);
    snd_lib_error_set_handler(nullptr);
}

TEST_F(VirtualCodec, UnderrunIsCountedAndPlaysSilenceUntilTheWriterReturns) {
    ASSERT_TRUE(write_ramp(dir + "/ramp.wav", 4096));
    VirtualCodecOptions o;
    o.infile = dir + "/ramp.wav";
    o.outfile = dir + "/out.wav";
    o.events = dir + "/events.log";
    o.realtime = false;
    o.max_frames = 2000;  // no multiple of the period: the file ends exactly there
    ASSERT_EQ(virtual_codec_install(o, dir), 0);
    ASSERT_EQ(open_both(), 0);
    CallLog resumed;
    int32_t frames[2 * PERIOD];
    // 32 periods: the clock's last step crosses max_frames, and there it stops.
    for (int p = 0; p < 32; ++p) {
        ASSERT_EQ(read_period(capture, frames, nullptr), 0);
        if (p >= 20 && p < 23) continue;  // the writer stalls for three periods
        ASSERT_EQ(write_period(playback, frames, p == 23 ? &resumed : nullptr), 0);
    }
    EXPECT_EQ(read_period(capture, frames, nullptr), -ETIMEDOUT) << "the run has ended";
    EXPECT_EQ(resumed, (CallLog{"write -32", "recover 0", "write 64"}));
    close_pcm(&playback);
    close_pcm(&capture);

    // Playback starts at clock 64 and runs dry at 64 + 20 x 64 = 1344; the writer's next period,
    // captured at 1472..1535, plays from 1536 until the clock stops at 32 x 64.
    const std::string events = read_file(o.events);
    EXPECT_EQ(count(events, "playback xrun "), 1) << events;
    EXPECT_NE(events.find("playback xrun clock=1344 xruns=1"), std::string::npos) << events;
    EXPECT_NE(events.find("end clock=2048"), std::string::npos) << events;
    EXPECT_NE(events.find("playback close frames_played=1792 xruns=1"), std::string::npos) << events;
    std::vector<float> y;
    ASSERT_TRUE(read_wav(o.outfile, &y, nullptr, nullptr));
    ASSERT_EQ(y.size(), 2u * 2000);
    for (long f = 0; f < 2000; ++f) {
        const bool silent = f < PERIOD || (f >= 1344 && f < 1536);
        const float left = silent ? 0.0f : static_cast<float>(ramp_left(f - PERIOD) / FULL_SCALE);
        ASSERT_EQ(y[2 * f], left) << "frame " << f;
        ASSERT_EQ(y[2 * f + 1], -left) << "frame " << f;
    }
}

// A hold stops the free-running clock: nothing to read, a waiter's own time-out still ends its wait, and
// each new limit lets exactly that much more through; the frames read are the source's from its start.
TEST_F(VirtualCodec, HoldFileStopsTheFreeRunningClockAtItsLimit) {
    ASSERT_TRUE(write_ramp(dir + "/ramp.wav", 4096));
    VirtualCodecOptions o;
    o.infile = dir + "/ramp.wav";
    o.events = dir + "/events.log";
    o.hold = dir + "/hold";
    o.realtime = false;
    ASSERT_EQ(codec_hold_until(o.hold, -1.0), 0);
    ASSERT_EQ(virtual_codec_install(o, dir), 0);
    ASSERT_EQ(open_both(), 0);
    int32_t frames[2 * PERIOD];
    long read_frames = 0;
    // Periods read before the capture has nothing (at most 20: a free clock never runs out).
    auto readable_periods = [&] {
        long periods = 0;
        for (; periods < 20 && snd_pcm_readi(capture, frames, PERIOD) == PERIOD;
             ++periods, read_frames += PERIOD)
            EXPECT_EQ(frames[0], ramp_left(read_frames));
        return periods;
    };
    EXPECT_EQ(readable_periods(), 0);
    const double waited_from = seconds_now();
    EXPECT_EQ(snd_pcm_wait(capture, 20), 0) << "a held capture has nothing for a waiter";
    EXPECT_LT(seconds_now() - waited_from, 1.0) << "the waiter's time-out ends its wait";

    // 4 ms is 192 frames, three periods; the limit also lets the period after them through.
    ASSERT_EQ(codec_hold_until(o.hold, 0.004), 0);
    EXPECT_EQ(readable_periods(), 4);
    codec_hold_release(o.hold);
    EXPECT_EQ(readable_periods(), 20);
    const std::string events = read_file(o.events);
    EXPECT_NE(events.find("hold until=256 clock=0"), std::string::npos) << events;
    EXPECT_NE(events.find("hold released clock=256"), std::string::npos) << events;
}

TEST_F(VirtualCodec, SourcesBecome48kHzStereoCodecSamples) {
    struct Case {
        const char* what;
        int format;
        int channels;
        int rate;
        std::vector<int32_t> ints;      // integer files: samples as 32-bit left-justified values
        std::vector<float> floats;      // float files
        long source_frames;             // what the codec makes of the file
        long check_from;                // first captured frame compared
        std::vector<int32_t> expected;  // captured frames from there, interleaved stereo
        int32_t tolerance;
    };
    std::vector<Case> cases(4);
    cases[0] = {"16-bit mono is duplicated, bit-exact",
                SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                1,
                48000,
                {},
                {},
                64,
                0,
                {},
                0};
    cases[1] = {"24-bit, channels after the second dropped",
                SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                4,
                48000,
                {},
                {},
                64,
                0,
                {},
                0};
    cases[2] = {"float scaled by 2^31 and saturated",
                SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                3,
                48000,
                {},
                {},
                64,
                0,
                {},
                0};
    cases[3] = {"24 kHz resampled to twice the frames",
                SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                2,
                24000,
                {},
                {},
                960,
                320,
                {},
                static_cast<int32_t>(FULL_SCALE / 1000)};
    for (int i = 0; i < 64; ++i) {
        const int32_t v16 = (i * 900 - 28000) * 65536;
        cases[0].ints.push_back(v16);
        cases[0].expected.insert(cases[0].expected.end(), {v16, v16});
        const int32_t v24 = (i * 131071 - 4000000) * 256;
        cases[1].ints.insert(cases[1].ints.end(), {v24, -v24, 12345 * 256, -1});
        cases[1].expected.insert(cases[1].expected.end(), {v24, -v24});
    }
    cases[2].floats = {1.5f, -2.0f, 0.9f, 0.5f, -0.75f, 0.1f, 1.0f, -1.0f, 0.2f};
    cases[2].floats.resize(64 * 3, 0.0f);
    cases[2].expected = {2147483647, -2147483647 - 1, 1073741824, -1610612736, 2147483647, -2147483647 - 1};
    cases[2].expected.resize(64 * 2, 0);
    cases[3].ints.assign(480 * 2, 8192 * 65536);  // a quarter of full scale
    cases[3].expected.assign(320 * 2, 536870912);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir + "/source.wav";
        ASSERT_TRUE(c.ints.empty() ? write_wav(file, c.floats, c.channels, c.format)
                                   : write_int_wav(file, c.ints, c.channels, c.rate, c.format));
        VirtualCodecOptions o;
        o.infile = file;
        o.events = dir + "/events.log";
        o.realtime = false;
        unlink(o.events.c_str());
        ASSERT_EQ(virtual_codec_install(o, dir), 0);
        ASSERT_EQ(open_capture(&capture), 0);
        std::vector<int32_t> captured;
        int32_t frames[2 * PERIOD];
        while (captured.size() < static_cast<size_t>(2 * c.check_from) + c.expected.size()) {
            ASSERT_EQ(read_period(capture, frames, nullptr), 0);
            captured.insert(captured.end(), frames, frames + 2 * PERIOD);
        }
        close_pcm(&capture);
        EXPECT_NE(read_file(o.events).find("capture open source_frames=" + std::to_string(c.source_frames)),
                  std::string::npos)
            << read_file(o.events);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const int64_t got = captured[2 * c.check_from + i];
            ASSERT_LE(std::abs(got - c.expected[i]), c.tolerance) << "sample " << i;
        }
    }
}

TEST_F(VirtualCodec, RealTimeCapturePacesTheReader) {
    constexpr long FRAMES = 188 * PERIOD;  // just over a quarter of a second
    for (bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking reads wait in poll" : "non-blocking reads, the unit's way");
        VirtualCodecOptions o;  // real time, the built-in demo phrase
        ASSERT_EQ(virtual_codec_install(o, dir), 0);
        ASSERT_EQ(open_capture(&capture, !blocking), 0);
        std::vector<int32_t> audio(2 * FRAMES);
        const double start = seconds_now();
        if (blocking) {
            ASSERT_EQ(snd_pcm_readi(capture, audio.data(), FRAMES), FRAMES);
        } else {
            for (long at = 0; at < FRAMES; at += PERIOD)
                ASSERT_EQ(read_period(capture, &audio[2 * at], nullptr, 1000), 0);
        }
        const double elapsed = seconds_now() - start;
        close_pcm(&capture);
        // A lower bound only: a busy machine may take longer, never shorter.
        EXPECT_GE(elapsed, 0.2);
        // The demo is stereo music peaking at -6 dBFS, not silence.
        int64_t peak = 0;
        bool stereo = false;
        for (long f = 0; f < FRAMES; ++f) {
            peak = std::max({peak, std::abs(int64_t{audio[2 * f]}), std::abs(int64_t{audio[2 * f + 1]})});
            stereo = stereo || audio[2 * f] != audio[2 * f + 1];
        }
        EXPECT_LE(peak, int64_t{1} << 30);
        EXPECT_GT(peak, static_cast<int64_t>(FULL_SCALE / 20));
        EXPECT_TRUE(stereo);
    }
}

TEST_F(VirtualCodec, CaptureOverrunLosesTheOldestFramesAndKeepsRunning) {
    ASSERT_TRUE(write_ramp(dir + "/ramp.wav", 48000));
    VirtualCodecOptions o;
    o.infile = dir + "/ramp.wav";
    o.events = dir + "/events.log";
    ASSERT_EQ(virtual_codec_install(o, dir), 0);
    ASSERT_EQ(open_capture(&capture), 0);
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    ASSERT_EQ(snd_pcm_get_params(capture, &buffer, &period), 0);
    int32_t before[2 * PERIOD];
    int32_t after[2 * PERIOD];
    ASSERT_EQ(read_period(capture, before, nullptr, 1000), 0);
    // A busy machine may already have overrun before that first read: only later losses count here.
    const size_t events_before_stall = read_file(o.events).size();
    usleep(30000);  // 1440 frames at least, far more than the buffer holds
    const snd_pcm_sframes_t avail = snd_pcm_avail(capture);
    EXPECT_GE(avail, PERIOD);
    EXPECT_LE(avail, static_cast<snd_pcm_sframes_t>(buffer));
    EXPECT_EQ(snd_pcm_state(capture), SND_PCM_STATE_RUNNING);
    ASSERT_EQ(read_period(capture, after, nullptr, 1000), 0);
    close_pcm(&capture);

    long lost = 0;
    const std::string events = read_file(o.events).substr(events_before_stall);
    for (size_t at = events.find("capture overrun lost="); at != std::string::npos;
         at = events.find("capture overrun lost=", at + 1)) {
        lost += std::stol(events.substr(at + 21));
    }
    EXPECT_GE(lost, 1440 - static_cast<long>(buffer)) << events;
    // The frames read after the stall follow the last ones read before it, less exactly what was lost.
    const long last_before = before[2 * (PERIOD - 1)] / 256 - 1;
    const long first_after = after[0] / 256 - 1;
    EXPECT_EQ(first_after - last_before - 1, lost) << events;
}

TEST_F(VirtualCodec, MixerSwitchIsRecordedAndAMissingElementIsNotFound) {
    struct Case {
        bool no_bypass_element;
        bool found;
        const char* state;  // the board boots with the bypass on, so switching it off is the first write
    } cases[] = {
        {false, true, "open\nbypass 0\nopen\nbypass 1\n"},
        {true, false, "open\nopen\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no_bypass_element ? "no element" : "element");
        VirtualCodecOptions o;
        o.mixer_state = dir + "/mixer.log";
        o.no_bypass_element = c.no_bypass_element;
        unlink(o.mixer_state.c_str());
        ASSERT_EQ(virtual_codec_install(o, dir), 0);
        EXPECT_EQ(set_bypass(0), c.found);
        EXPECT_EQ(set_bypass(1), c.found);
        EXPECT_EQ(read_file(o.mixer_state), c.state);
    }
}

}  // namespace
