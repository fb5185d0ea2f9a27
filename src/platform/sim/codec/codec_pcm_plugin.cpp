// The virtual codec as an ALSA external PCM (pcm_type orvo_codec): alsa-lib's I/O-plugin callbacks mapped
// onto the codec model, and a timer descriptor that paces callers who wait in poll.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <new>
#include <string>

#include "codec_model.h"
#include "codec_signal.h"

namespace virtual_codec {

namespace {

// Exposes the codec model to alsa-lib as an external I/O-plugin PCM. open_pcm reads the
// configuration node, opens the model's stream, then builds a CodecPcm that owns a nonblocking
// CLOCK_MONOTONIC timerfd and points alsa-lib at the shared callback table. Each callback forwards
// to the matching codec_* call for this stream. sync_appl turns alsa-lib's wrapping appl_ptr into
// a count since prepare, and on_pointer wraps the model's positions back at the boundary. Poll
// waiters are paced by the timer, which arm_timer sets from codec_ready's answer.
struct CodecPcm {
    snd_pcm_ioplug_t io{};
    Stream stream = CAPTURE;
    // The only poll descriptor; on_close closes it.
    int timer_fd = -1;
    snd_pcm_uframes_t boundary = 0;   // where alsa-lib's positions wrap
    snd_pcm_uframes_t last_appl = 0;  // io.appl_ptr when last seen
    int64_t appl = 0;                 // application position since prepare, never wrapping
    // Frames a poll waiter needs before it is woken: one period after hw_params, then sw_params'
    // avail_min, never below 1.
    int64_t avail_min = 1;
};

CodecPcm* pcm_of(snd_pcm_ioplug_t* io) {
    return static_cast<CodecPcm*>(io->private_data);
}

// Adds the forward distance since the last look, treating a smaller appl_ptr as a wrap at the
// boundary: with boundary 1000, last 990 and appl_ptr 10, it adds 1000 - 990 + 10 = 20. A move of
// a whole boundary or more between looks would be lost.
int64_t sync_appl(CodecPcm* p) {
    const snd_pcm_uframes_t appl = p->io.appl_ptr;
    p->appl +=
        static_cast<int64_t>(appl >= p->last_appl ? appl - p->last_appl : p->boundary - p->last_appl + appl);
    p->last_appl = appl;
    return p->appl;
}

// Arms the poll timer for the moment the stream can move avail_min frames. Whether it can now.
bool arm_timer(CodecPcm* p) {
    int64_t wake_ns = 0;
    const bool ready = codec_ready(p->stream, sync_appl(p), p->avail_min, &wake_ns);
    itimerspec when{};
    int flags = 0;
    // A ready stream, or a wake time of 0, gets a 1 ns timer, so poll returns at once. A wake time
    // of -1 leaves it_value zero, which disarms the timer, and the caller waits until its own poll
    // timeout.
    if (ready || wake_ns == 0) {
        when.it_value.tv_nsec = 1;
    } else if (wake_ns > 0) {
        when.it_value.tv_sec = static_cast<time_t>(wake_ns / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(wake_ns % 1000000000);
        flags = TFD_TIMER_ABSTIME;
    }
    timerfd_settime(p->timer_fd, flags, &when, nullptr);
    return ready;
}

int on_start(snd_pcm_ioplug_t* io) {
    codec_start(pcm_of(io)->stream);
    return 0;
}

int on_stop(snd_pcm_ioplug_t* io) {
    codec_stop(pcm_of(io)->stream);
    return 0;
}

snd_pcm_sframes_t on_pointer(snd_pcm_ioplug_t* io) {
    CodecPcm* p = pcm_of(io);
    int64_t position = codec_pointer(p->stream, sync_appl(p));
    // A negative position is -EPIPE after playback ran dry.
    if (position < 0) {
        // Recent alsa-lib marks the underrun itself on a negative position; older ones need telling.
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
        return static_cast<snd_pcm_sframes_t>(position);
    }
    // The model's positions never wrap; alsa-lib's do. With boundary 1000, position 2050 is
    // reported as 50. Before sw_params the boundary is 0 and no wrap is applied.
    if (p->boundary > 0) position %= static_cast<int64_t>(p->boundary);
    return static_cast<snd_pcm_sframes_t>(position);
}

snd_pcm_sframes_t on_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                              snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    // areas[0].first and step are in bits: stereo S32 steps 64 bits, so offset 3 lands 24 bytes
    // in.
    CodecPcm* p = pcm_of(io);
    // Interleaved S32 stereo: channel 0's area steps over whole frames.
    auto* frames = reinterpret_cast<int32_t*>(static_cast<char*>(areas[0].addr) +
                                              (areas[0].first + offset * areas[0].step) / 8);
    // alsa-lib starts every read or write call at offset 0.
    const bool first = offset == 0;
    const auto n = static_cast<int64_t>(size);
    // Capture passes the unwrapped appl, from which the model picks the source frames; playback
    // only appends to the model's queue.
    if (p->stream == CAPTURE)
        return static_cast<snd_pcm_sframes_t>(codec_read(sync_appl(p), first, frames, n));
    return static_cast<snd_pcm_sframes_t>(codec_write(first, frames, n));
}

int on_close(snd_pcm_ioplug_t* io) {
    CodecPcm* p = pcm_of(io);
    codec_close(p->stream);
    close(p->timer_fd);
    // p owns the timer and itself, so nothing may touch it after this.
    delete p;
    return 0;
}

int on_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
    CodecPcm* p = pcm_of(io);
    // The model sizes its playback queue from this buffer, so hw_params must come before any
    // write.
    codec_set_buffer(p->stream, static_cast<int64_t>(io->buffer_size));
    p->avail_min = static_cast<int64_t>(io->period_size);
    return 0;
}

// avail_min decides when a poll wakes the caller; the boundary, where positions wrap.
int on_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
    CodecPcm* p = pcm_of(io);
    snd_pcm_uframes_t value = 0;
    // A zero avail_min becomes 1, so readiness always needs at least one frame.
    if (snd_pcm_sw_params_get_avail_min(params, &value) == 0) p->avail_min = value > 0 ? value : 1;
    if (snd_pcm_sw_params_get_boundary(params, &value) == 0) p->boundary = value;
    return 0;
}

int on_prepare(snd_pcm_ioplug_t* io) {
    CodecPcm* p = pcm_of(io);
    // Restarts the unwrapped count at zero from the current appl_ptr, matching the model, whose
    // positions also restart at prepare.
    p->appl = 0;
    p->last_appl = io->appl_ptr;
    codec_prepare(p->stream);
    return 0;
}

int on_drain(snd_pcm_ioplug_t* io) {
    codec_drain(pcm_of(io)->stream);
    return 0;
}

int on_poll_descriptors_count(snd_pcm_ioplug_t*) {
    return 1;
}

int on_poll_descriptors(snd_pcm_ioplug_t* io, pollfd* pfd, unsigned space) {
    if (space < 1) return 0;
    CodecPcm* p = pcm_of(io);
    // Armed here, so a poll that starts right after sees the current deadline.
    arm_timer(p);
    pfd->fd = p->timer_fd;
    pfd->events = POLLIN;
    pfd->revents = 0;
    return 1;
}

int on_poll_revents(snd_pcm_ioplug_t* io, pollfd*, unsigned, unsigned short* revents) {
    CodecPcm* p = pcm_of(io);
    uint64_t expirations = 0;
    // The read only clears the expiration; EAGAIN just means the timer had not fired. Readiness is
    // checked afresh, which also re-arms the timer, and is reported as POLLIN for capture or
    // POLLOUT for playback.
    if (read(p->timer_fd, &expirations, sizeof expirations) < 0 && errno != EAGAIN) return -errno;
    *revents = arm_timer(p) ? (p->stream == CAPTURE ? POLLIN : POLLOUT) : 0;
    return 0;
}

// Built once; callbacks not set stay null, and every PCM points at this one table.
const snd_pcm_ioplug_callback_t CALLBACKS = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = on_start;
    c.stop = on_stop;
    c.pointer = on_pointer;
    c.transfer = on_transfer;
    c.close = on_close;
    c.hw_params = on_hw_params;
    c.sw_params = on_sw_params;
    c.prepare = on_prepare;
    c.drain = on_drain;
    c.poll_descriptors_count = on_poll_descriptors_count;
    c.poll_descriptors = on_poll_descriptors;
    c.poll_revents = on_poll_revents;
    return c;
}();

// Allows only interleaved S32_LE with CHANNELS channels at RATE. Periods run from 16 to 4096
// frames and buffers from 32 to 16384 frames, given in bytes at CHANNELS x 4 per frame, in 2 to 64
// periods.
int set_constraints(snd_pcm_ioplug_t* io) {
    static const unsigned ACCESS[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned FORMATS[] = {SND_PCM_FORMAT_S32_LE};
    constexpr unsigned FRAME_BYTES = CHANNELS * 4;
    int err = 0;
    // Period and buffer bytes as ranges: a list would empty the interval and fail buffer_time_near.
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, ACCESS)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, FORMATS)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, CHANNELS, CHANNELS)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, RATE, RATE)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 16 * FRAME_BYTES,
                                               4096 * FRAME_BYTES)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 32 * FRAME_BYTES,
                                               16384 * FRAME_BYTES)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
        return err;
    }
    return 0;
}

// Skips alsa-lib's standard keys and accepts realtime as a bool, max_frames as a count of zero or
// more, and the string fields of CodecConfig. Any other key, or a value of the wrong type, fails
// with -EINVAL. A repeated key keeps its last value.
int read_config(snd_config_t* conf, CodecConfig* config) {
    snd_config_iterator_t i;
    snd_config_iterator_t next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(node, &id) < 0) continue;
        const std::string key = id;
        if (key == "comment" || key == "type" || key == "hint" || key == "card" || key == "device" ||
            key == "subdevice") {
            continue;
        }
        if (key == "realtime") {
            int on = snd_config_get_bool(node);
            if (on < 0) return on;
            config->realtime = on != 0;
            continue;
        }
        if (key == "max_frames") {
            long frames = 0;
            if (snd_config_get_integer(node, &frames) < 0 || frames < 0) {
                SNDERR("max_frames must be a count of frames");
                return -EINVAL;
            }
            config->max_frames = frames;
            continue;
        }
        std::string* text = key == "instance"  ? &config->instance
                            : key == "infile"  ? &config->infile
                            : key == "outfile" ? &config->outfile
                            : key == "inject"  ? &config->inject
                            : key == "events"  ? &config->events
                            : key == "hold"    ? &config->hold
                            : key == "tap"     ? &config->tap
                                               : nullptr;
        const char* value = nullptr;
        if (!text) {
            SNDERR("unknown field %s", id);
            return -EINVAL;
        }
        if (snd_config_get_string(node, &value) < 0) {
            SNDERR("%s must be a string", id);
            return -EINVAL;
        }
        *text = value;
    }
    return 0;
}

int open_pcm(snd_pcm_t** pcmp, const char* name, snd_config_t* conf, snd_pcm_stream_t stream, int mode) {
    CodecConfig config;
    int err = read_config(conf, &config);
    if (err < 0) return err;
    const Stream s = stream == SND_PCM_STREAM_CAPTURE ? CAPTURE : PLAYBACK;
    std::string error;
    if ((err = codec_open(s, config, &error)) < 0) {
        // An injected open failure is expected, so it is returned without an error message.
        if (err != -ENODEV) SNDERR("%s", error.c_str());
        return err;
    }
    auto* p = new (std::nothrow) CodecPcm;
    // Until the ioplug exists, each failure undoes the model open by hand.
    if (!p || (p->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) < 0) {
        codec_close(s);
        delete p;
        return -ENOMEM;
    }
    p->stream = s;
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "Orvo virtual codec";
    p->io.callback = &CALLBACKS;
    p->io.private_data = p;
    p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    // One timer serves both directions; on_poll_revents translates its POLLIN into the stream's
    // own event.
    p->io.poll_fd = p->timer_fd;
    p->io.poll_events = POLLIN;
    if ((err = snd_pcm_ioplug_create(&p->io, name, stream, mode)) < 0) {
        codec_close(s);
        close(p->timer_fd);
        delete p;
        return err;
    }
    if ((err = set_constraints(&p->io)) < 0) {
        // From here on, teardown goes through on_close, which closes the model stream and the
        // timer and frees p.
        snd_pcm_ioplug_delete(&p->io);  // closes through on_close
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

}  // namespace

}  // namespace virtual_codec

extern "C" {

// The entry point alsa-lib looks up for pcm type orvo_codec; root is not needed.
SND_PCM_PLUGIN_DEFINE_FUNC(orvo_codec) {
    (void)root;
    return virtual_codec::open_pcm(pcmp, name, conf, stream, mode);
}

SND_PCM_PLUGIN_SYMBOL(orvo_codec)
}
