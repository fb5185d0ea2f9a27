// The audio thread: opens the codec, then reads a period, runs it through the chain and writes it back,
// until asked to quit. Playback paces the loop; the capture backlog is trimmed by re-alignment.
#include "audio/arecord.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include "audio/recorder.h"
#include "audio/signal_chain.h"
#include "dsp/denormals.h"
#include "log/log.h"

std::atomic<uint8_t> passthrough_test{0};
std::atomic<long> audio_periods_played{0};
AudioThreadControl audio_control;

namespace {

constexpr const char* PCM_DEVICE = "hw:0,0";
constexpr int CHANNELS = 2;
constexpr snd_pcm_uframes_t PLAYBACK_BUFFER_FRAMES = 128;
constexpr unsigned CAPTURE_PERIOD_US = 2667;
constexpr unsigned CAPTURE_MAX_BUFFER_US = 10000;
constexpr useconds_t PERIOD_US = 1333;
constexpr int CAPTURE_WAIT_MS = 10;
constexpr int PLAYBACK_WAIT_MS = 2;
constexpr int CAPTURE_OPEN_ATTEMPTS = 10;
// After a capture failure mid-run: a reopen try every 75 periods (100 ms), at most 20 tries.
constexpr int REOPEN_EVERY_PERIODS = 75;
constexpr int REOPEN_TRIES = 20;

snd_pcm_t* capture = nullptr;
snd_pcm_t* playback = nullptr;

int32_t capture_raw[PERIOD_FRAMES * CHANNELS];
int32_t playback_raw[PERIOD_FRAMES * CHANNELS];
float in_left[PERIOD_FRAMES];
float in_right[PERIOD_FRAMES];
float out_left[PERIOD_FRAMES];
float out_right[PERIOD_FRAMES];

int period_counter = 0;
int resync_mark = 10;
int bits_per_frame = 64;
AudioThreadControl* control = nullptr;

struct {
    snd_pcm_format_t format;
    unsigned channels;
    unsigned rate;
} hwparams;

void alsa_fatal(int line, int err) {
    debug_log(LOG_FATAL, "ALSA error (line %d): %s", line, snd_strerror(err));
}

void assertion_failed(const char* what) {
    debug_log(LOG_FATAL, "arecord: int set_params(): Assertion `%s' failed.", what);
}

bool quitting() {
    return control && control->quit.load(std::memory_order_relaxed);
}

void create_non_blocking_playback(snd_pcm_format_t format, unsigned channels) {
    if (channels == 0) debug_log(LOG_FATAL, "arecord: Assertion `numChannels > 0' failed.");
    int err = snd_pcm_open(&playback, PCM_DEVICE, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    snd_config_update_free_global();
    if (err < 0) alsa_fatal(125, err);

    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if ((err = snd_pcm_hw_params_any(playback, hw)) < 0) alsa_fatal(127, err);
    if ((err = snd_pcm_hw_params_set_access(playback, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        alsa_fatal(128, err);
    if ((err = snd_pcm_hw_params_set_format(playback, hw, format)) < 0) alsa_fatal(129, err);
    unsigned rate = SAMPLE_RATE;
    if ((err = snd_pcm_hw_params_set_rate_near(playback, hw, &rate, nullptr)) < 0) alsa_fatal(130, err);
    if (rate != SAMPLE_RATE) {
        debug_log(LOG_FATAL, "ALSA can't set desired sample rate %u, got set to %u instead", SAMPLE_RATE,
                  rate);
    }
    if ((err = snd_pcm_hw_params_set_channels(playback, hw, channels)) < 0) alsa_fatal(137, err);
    if ((err = snd_pcm_hw_params_set_periods(playback, hw, 2, 0)) < 0) alsa_fatal(142, err);
    if ((err = snd_pcm_hw_params_set_buffer_size(playback, hw, PLAYBACK_BUFFER_FRAMES)) < 0)
        alsa_fatal(143, err);
    if ((err = snd_pcm_hw_params(playback, hw)) < 0) alsa_fatal(165, err);
    debug_log(LOG_INFO, "ALSA (theoretical) buffer latency: %.4lf ms", PLAYBACK_BUFFER_FRAMES * 0.020833334);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(playback, sw)) < 0) alsa_fatal(80, err);
    if ((err = snd_pcm_sw_params_set_start_threshold(playback, sw, PLAYBACK_BUFFER_FRAMES / 4)) < 0) {
        alsa_fatal(83, err);
    }
    if ((err = snd_pcm_sw_params(playback, sw)) < 0) alsa_fatal(89, err);
}

int set_params() {
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_any(capture, params) < 0) {
        debug_log(LOG_WARN, "Broken configuration for this PCM: no configurations available");
        return -1;
    }
    if (snd_pcm_hw_params_set_access(capture, params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
        debug_log(LOG_FATAL, "Access type not available");
    }
    debug_log(LOG_INFO, "hwparams.format [%d]", static_cast<int>(hwparams.format));
    if (snd_pcm_hw_params_set_format(capture, params, hwparams.format) < 0) {
        debug_log(LOG_FATAL, "Sample format non available");
    }
    if (snd_pcm_hw_params_set_channels(capture, params, hwparams.channels) < 0) {
        debug_log(LOG_FATAL, "Channels count non available");
    }
    unsigned rate = hwparams.rate;
    if (snd_pcm_hw_params_set_rate_near(capture, params, &rate, nullptr) < 0) assertion_failed("err >= 0");
    if (rate > hwparams.rate * 1.05 || rate < hwparams.rate * 0.95) {
        debug_log(LOG_WARN, "Warning: rate is not accurate (requested = %iHz, got = %iHz)",
                  static_cast<int>(hwparams.rate), static_cast<int>(rate));
        char plug_hint[64] = "";
        if (!strchr(PCM_DEVICE, ':')) snprintf(plug_hint, sizeof plug_hint, "(-Dplug:%s)", PCM_DEVICE);
        debug_log(LOG_WARN, "         please, try the plug plugin %s\n", plug_hint);
    }
    unsigned buffer_time = 0;
    if (snd_pcm_hw_params_get_buffer_time_max(params, &buffer_time, nullptr) < 0) return -1;
    if (buffer_time > CAPTURE_MAX_BUFFER_US) buffer_time = CAPTURE_MAX_BUFFER_US;
    unsigned period_time = CAPTURE_PERIOD_US;
    debug_log(LOG_INFO, "desired buffer_time = [%d] us", static_cast<int>(buffer_time));
    debug_log(LOG_INFO, "desired period_time = [%d] us", static_cast<int>(period_time));
    if (snd_pcm_hw_params_set_period_time_near(capture, params, &period_time, nullptr) < 0) {
        assertion_failed("err >= 0");
    }
    if (snd_pcm_hw_params_set_buffer_time_near(capture, params, &buffer_time, nullptr) < 0) return -1;
    if (snd_pcm_hw_params(capture, params) < 0) {
        debug_log(LOG_WARN, "Unable to install hw params:");
        return -1;
    }
    snd_pcm_uframes_t chunk_size = 0;
    snd_pcm_uframes_t buffer_size = 0;
    snd_pcm_hw_params_get_period_size(params, &chunk_size, nullptr);
    snd_pcm_hw_params_get_buffer_size(params, &buffer_size);
    if (chunk_size == buffer_size) {
        debug_log(LOG_WARN, "Can't use period equal to buffer size (%lu == %lu)", chunk_size, buffer_size);
        return -1;
    }
    unsigned min_periods = 2;
    if (snd_pcm_hw_params_set_periods_min(capture, params, &min_periods, nullptr) < 0) {
        assertion_failed("err >= 0");
    }
    debug_log(LOG_INFO, "MIN NPERIODS [%d]", static_cast<int>(min_periods));

    snd_pcm_sw_params_t* swparams;
    snd_pcm_sw_params_alloca(&swparams);
    if (snd_pcm_sw_params_current(capture, swparams) < 0) return -1;
    if (snd_pcm_sw_params_set_avail_min(capture, swparams, PERIOD_FRAMES) < 0) {
        debug_log(LOG_WARN, "unable to set avail_min");
        return -1;
    }
    if (snd_pcm_sw_params_set_start_threshold(capture, swparams, 1) < 0) return -1;
    snd_pcm_uframes_t boundary = 0;
    if (snd_pcm_sw_params_get_boundary(swparams, &boundary) < 0) return -1;
    // The capture never stops on overrun: re-alignment removes any backlog instead.
    if (snd_pcm_sw_params_set_stop_threshold(capture, swparams, boundary) < 0) return -1;
    if (snd_pcm_sw_params(capture, swparams) < 0) {
        debug_log(LOG_WARN, "unable to install sw params:");
        return -1;
    }
    bits_per_frame = snd_pcm_format_physical_width(hwparams.format) * static_cast<int>(hwparams.channels);
    debug_log(LOG_INFO, "arecord.cpp set_params() done.");
    return 0;
}

int capture_close() {
    if (capture) {
        snd_pcm_close(capture);
        snd_config_update_free_global();
        capture = nullptr;
    }
    return 0;
}

void playback_close() {
    if (!playback) return;
    snd_pcm_drop(playback);
    snd_pcm_close(playback);
    snd_config_update_free_global();
    playback = nullptr;
}

int arecord_start() {
    int err = 0;
    for (int attempt = 0; attempt < CAPTURE_OPEN_ATTEMPTS; ++attempt) {
        err = snd_pcm_open(&capture, PCM_DEVICE, SND_PCM_STREAM_CAPTURE, 0);
        snd_config_update_free_global();
        if (err >= 0) break;
    }
    if (err < 0) {
        capture = nullptr;
        debug_log(LOG_WARN, "no recording card found: %s", snd_strerror(err));
        return -1;
    }
    snd_pcm_info_t* info;
    snd_pcm_info_alloca(&info);
    if ((err = snd_pcm_info(capture, info)) < 0) {
        debug_log(LOG_WARN, "info error: %s", snd_strerror(err));
        capture_close();
        return -1;
    }
    if ((err = snd_pcm_nonblock(capture, 1)) < 0) {
        debug_log(LOG_WARN, "nonblock setting error: %s", snd_strerror(err));
        capture_close();
        return -1;
    }
    hwparams = {SND_PCM_FORMAT_S32_LE, CHANNELS, SAMPLE_RATE};
    if ((err = set_params()) < 0) {
        debug_log(LOG_WARN, "arecord_start(): failed to set params");
        capture_close();
        return err;
    }
    if ((err = snd_pcm_prepare(capture)) < 0) {
        debug_log(LOG_WARN, "arecord_start(): failed to prep pcm");
        capture_close();
        return err;
    }
    // Skip whatever was captured while setting up.
    snd_pcm_sframes_t skip = snd_pcm_forwardable(capture);
    if (skip > 0 && (err = static_cast<int>(snd_pcm_forward(capture, skip))) < 0) {
        debug_log(LOG_WARN, "arecord_start(): failed snd_pcm_forward");
        capture_close();
        return err;
    }
    if ((err = snd_pcm_start(capture)) < 0) {
        debug_log(LOG_WARN, "arecord_start(): snd_pcm_start");
        capture_close();
        return err;
    }
    return 0;
}

// Keeps at most one period of capture backlog, so the output stays one period behind the input.
void realign_capture() {
    snd_pcm_sframes_t f = snd_pcm_forwardable(capture);
    snd_pcm_sframes_t skipped = f > PERIOD_FRAMES ? snd_pcm_forward(capture, f - PERIOD_FRAMES) : 0;
    debug_log(LOG_DEBUG, "pcm_read(): capture realigned at period [%d], [%ld] frames skipped", period_counter,
              static_cast<long>(skipped));
    // The codec refuses to prepare a running capture (-EBUSY), so the trim above is the whole effect;
    // only a stopped capture is prepared. Asking only then keeps every driver to that behaviour.
    if (snd_pcm_state(capture) != SND_PCM_STATE_RUNNING) snd_pcm_prepare(capture);
}

// Reads one whole period into capture_raw. 0, or -1 after an error that closed the capture
// (or when asked to quit while waiting).
int read_period() {
    auto* pos = reinterpret_cast<uint8_t*>(capture_raw);
    snd_pcm_uframes_t remaining = PERIOD_FRAMES;
    while (remaining > 0) {
        snd_pcm_sframes_t r = snd_pcm_readi(capture, pos, remaining);
        if (r == -EAGAIN || (r >= 0 && static_cast<snd_pcm_uframes_t>(r) < remaining)) {
            // Wake as soon as the codec has the rest, not after a fixed sleep: the playback holds only
            // two periods, and a sleep longer than that would run it dry.
            snd_pcm_wait(capture, CAPTURE_WAIT_MS);
            if (quitting()) return -1;
        }
        if (r > 0) {
            pos += r * bits_per_frame / 8;
            remaining -= r;
        } else if (r == -EPIPE) {
            debug_log(LOG_WARN, "pcm_read(): EPIPE");
        } else if (r == -ESTRPIPE) {
            debug_log(LOG_WARN, "pcm_read(): ESTRPIPE");
        } else if (r < 0 && r != -EAGAIN) {
            debug_log(LOG_WARN, "pcm_read(): error: %s", snd_strerror(static_cast<int>(r)));
            debug_log(LOG_WARN, "pcm_read [%d]", -1);
            capture_close();
            return -1;
        }
    }
    return 0;
}

// Whenever playback (re)starts, its whole buffer (two periods) is filled with silence first. The loop
// waits for each captured period before it writes it, so without this head start the period just
// written would be all the playback holds, and the smallest delay in waking up would run it dry.
void prime_playback() {
    static const int32_t silence[PLAYBACK_BUFFER_FRAMES * CHANNELS] = {};
    snd_pcm_writei(playback, silence, PLAYBACK_BUFFER_FRAMES);
}

void pcm_write(const int32_t* buffer, int n) {
    int done = 0;
    while (done < n && !quitting()) {
        snd_pcm_sframes_t wanted = n - done;
        snd_pcm_sframes_t r = snd_pcm_writei(playback, buffer + done * CHANNELS, wanted);
        // A full buffer is how playback paces the loop, not an error: wait until the codec has taken a
        // period (at most a little over one period), then write the rest.
        if (r >= 0 || r == -EAGAIN) {
            if (r > 0) done += static_cast<int>(r);
            if (r < wanted) snd_pcm_wait(playback, PLAYBACK_WAIT_MS);
            continue;
        }
        usleep(PERIOD_US);
        int err = snd_pcm_recover(playback, static_cast<int>(r), 1);
        if (err < 0)
            debug_log(LOG_WARN, "arecord.pcm_write(): [%s]", snd_strerror(err));
        else
            prime_playback();
        if (resync_mark != period_counter) resync_mark = period_counter + 100;
    }
}

// Capture lost mid-run: playback keeps running on silence while the capture is reopened now and then.
void play_silence_and_reopen(int& periods_without_capture, int& tries_left) {
    if (tries_left > 0 && periods_without_capture % REOPEN_EVERY_PERIODS == 0) {
        --tries_left;
        if (arecord_start() == 0) {
            debug_log(LOG_INFO, "pcm_read(): capture reopened");
            control->resync.store(1, std::memory_order_relaxed);
            periods_without_capture = 0;
            return;
        }
        debug_log(LOG_WARN, tries_left > 0 ? "pcm_read(): capture reopen failed, retrying"
                                           : "pcm_read(): capture reopen failed, playing silence");
    }
    ++periods_without_capture;
    memset(playback_raw, 0, sizeof playback_raw);
    pcm_write(playback_raw, PERIOD_FRAMES);
    ++period_counter;
    audio_periods_played.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

float codec_to_float(int32_t x) {
    return static_cast<float>(x) * (1.0f / 2147483648.0f);
}

int32_t float_to_codec(float x) {
    if (!(x == x)) return 0;  // NaN has no sample value; play silence rather than garbage
    double v = static_cast<double>(x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x)) * 2147483648.0;
    return v >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(v);
}

void audio_period(const int32_t* capture_raw_in, int32_t* playback_raw_out, int n) {
    for (int i = 0; i < n; ++i) {
        in_left[i] = codec_to_float(capture_raw_in[2 * i]);
        in_right[i] = codec_to_float(capture_raw_in[2 * i + 1]);
    }
    // The raw input is what a recording keeps: before the input level, the high-pass and the gate.
    recorder_period(in_left, in_right, n);
    if (passthrough_test.load(std::memory_order_relaxed)) {
        memcpy(out_left, in_left, sizeof(float) * n);
        memcpy(out_right, in_right, sizeof(float) * n);
    } else if (audition_play(n, out_left, out_right)) {
        // The audition replaces the chain for the period.
    } else if (process(n, in_left, in_right, out_left, out_right) < 0) {
        debug_log(LOG_WARN, "directinout.process() returned 0 ?!");
        memset(out_left, 0, sizeof(float) * n);
        memset(out_right, 0, sizeof(float) * n);
    }
    for (int i = 0; i < n; ++i) {
        playback_raw_out[2 * i] = float_to_codec(out_left[i]);
        playback_raw_out[2 * i + 1] = float_to_codec(out_right[i]);
    }
}

void* pcm_read(void* arg) {
    control = static_cast<AudioThreadControl*>(arg);
    // Nothing on this thread may wait for the log: its lines go through the real-time ring.
    debug_log_realtime_thread(true);
    // Filter states decaying toward zero must never turn into slow denormal arithmetic.
    denormals_flush_to_zero();
    create_non_blocking_playback(SND_PCM_FORMAT_S32_LE, CHANNELS);
    if (arecord_start() < 0) debug_log(LOG_FATAL, "failed to initialize arecord!");
    prime_playback();
    control->resync.store(1, std::memory_order_relaxed);
    period_counter = 0;
    resync_mark = 10;
    int periods_without_capture = 0;
    int reopen_tries_left = 0;

    while (!control->quit.load(std::memory_order_relaxed)) {
        if (!capture) {
            play_silence_and_reopen(periods_without_capture, reopen_tries_left);
            continue;
        }
        if (control->resync.load(std::memory_order_relaxed) || resync_mark == period_counter) {
            realign_capture();
            control->resync.store(0, std::memory_order_relaxed);
        }
        if (read_period() < 0) {
            periods_without_capture = 1;  // the first reopen try comes one pause later
            reopen_tries_left = REOPEN_TRIES;
            continue;
        }
        if (control->period_poll) control->period_poll();
        audio_period(capture_raw, playback_raw, PERIOD_FRAMES);
        pcm_write(playback_raw, PERIOD_FRAMES);
        ++period_counter;
        audio_periods_played.fetch_add(1, std::memory_order_relaxed);
    }
    playback_close();
    capture_close();
    return nullptr;
}
