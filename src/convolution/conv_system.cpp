// Impulse-response slots: loading the sample, rendering the response from the slot's parameters, and
// handing a running convolver to the audio thread by one flag, without interrupting audio.
#include "convolution/conv_system.h"

#include <assert.h>
#include <math.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "convolution/sample_file.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/realtime.h"

// Interleaved stereo ring of HISTORY_FRAMES frames, written by the signal chain for every frame
// and read by refeed_history.
float input_history[2 * HISTORY_FRAMES];
// Ring position at the last quantum boundary; its release store pairs with the acquire loads in
// refeed_history.
std::atomic<int> history_mark{0};

ConvSystem conv_system_a('A', &preset_params.slot[SLOT_A], &slot_views[SLOT_A]);
ConvSystem conv_system_b('B', &preset_params.slot[SLOT_B], &slot_views[SLOT_B]);

// Normalisation that shape_response applies to every new response.
std::atomic<int> norm_mode{NORM_RMS};
// When set, each new convolver is primed with the recent input before it starts.
std::atomic<bool> refeed{false};

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
// 5 ms: the compute loop's sleep and the step of every wait for a convolver.
constexpr useconds_t POLL_US = 5000;
constexpr float FRAME_SECONDS = 1.0f / 48000.0f;

// Until conv_system_set_catalog runs there are no files and every path lookup fails.
int no_files() {
    return 0;
}

bool no_path(int, char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    return false;
}

IrCatalog catalog{no_files, no_path};

const char* thread_name(char* buffer, size_t size) {
    // A name that cannot be read shows as "?".
    if (pthread_getname_np(pthread_self(), buffer, size) != 0) snprintf(buffer, size, "?");
    return buffer;
}

// Blocks until the convolver reports stopped, polling every 5 ms; a convolver that is not running
// returns at once.
void stop_and_wait(PartitionedConvolver* conv) {
    if (conv->state() != CONV_RUNNING) return;
    conv->stop_process();
    while (conv->check_stop() != 1)
        usleep(POLL_US);
}

// Compares the live patch with the copy of the last build; any difference, a new file index
// included, asks for a new build.
bool shaping_changed(const ConvSystem& s) {
    const SlotParams& p = *s.params;
    const AppliedParams& a = s.applied_params;
    return p.pitch_eff.load(RELAXED) != a.pitch_eff || p.pos_eff.load(RELAXED) != a.pos_eff ||
           p.attack.load(RELAXED) != a.attack || p.release.load(RELAXED) != a.release ||
           p.ir_index.load(RELAXED) != a.ir_index;
}

bool reverse_changed(const ConvSystem& s) {
    return s.params->reverse.load(RELAXED) != s.applied_params.reverse;
}

// The snapshot is taken as the build starts, so a knob moved during the build shows as a change at
// the next poll and triggers another build.
void copy_applied(ConvSystem& s) {
    const SlotParams& p = *s.params;
    s.applied_params.pitch_eff = p.pitch_eff.load(RELAXED);
    s.applied_params.pos_eff = p.pos_eff.load(RELAXED);
    s.applied_params.attack = p.attack.load(RELAXED);
    s.applied_params.release = p.release.load(RELAXED);
    s.applied_params.ir_index = p.ir_index.load(RELAXED);
    s.applied_params.reverse = p.reverse.load(RELAXED);
}

// A failed load leaves nothing that points into the half-overwritten source: no frames, no channels, and
// an idle standby, which the audio thread then rotates in as silence.
void forget_sample(ConvSystem& s, PartitionedConvolver* standby) {
    s.view->channels.store(0, RELAXED);
    s.set_frame_count(0);
    s.view->response_frames.store(0, RELAXED);
    // The source no longer holds a known order, so the next build starts from forward.
    s.params->reverse_applied.store(0, RELAXED);
    stop_and_wait(standby);
    standby->cleanup();
}

// The recording in the source becomes the slot's sample: its own size, levels and forward order (whatever
// the file before it had), and a copy for the save.
void adopt_take(ConvSystem& s) {
    const int frames = std::clamp(s.take_frames.load(RELAXED), 0, IR_BUFFER_FRAMES);
    const uint32_t number = s.take_number.load(RELAXED);
    // Cleared first: start_recording refuses the slot while a take is still pending.
    s.take_pending.store(0, RELAXED);
    float peaks[2] = {0.0f, 0.0f};
    for (int i = 0; i < frames; ++i) {
        const float l = s.source_buffers[0][i], r = s.source_buffers[1][i];
        s.take_buffer[2 * i] = l;
        s.take_buffer[2 * i + 1] = r;
        peaks[0] = std::max(peaks[0], fabsf(l));
        peaks[1] = std::max(peaks[1], fabsf(r));
    }
    const float overall = std::max(peaks[0], peaks[1]);
    for (int c = 0; c < 2; ++c)
        s.view->peak_ratio[c].store(overall > 0.0f ? peaks[c] / overall : 1.0f, RELAXED);
    s.view->channels.store(2, RELAXED);
    s.params->reverse_applied.store(0, RELAXED);
    s.set_frame_count(frames);
    // Release store: once the save path sees this number, take_buffer holds that take.
    s.take_copied.store(number, std::memory_order_release);
    debug_log(LOG_INFO, "take [%u] of slot %c: %d frames copied", number, s.id, frames);
}

void reverse_channel(float* channel, int frames) {
    std::reverse(channel, channel + frames);
}

// The new convolver starts with the input of the last L frames in its history, so a long tail is there
// from its first period instead of building up.
void refeed_history(ConvSystem& s, PartitionedConvolver* conv, int frames) {
    // reset must succeed, which it does only on a stopped convolver.
    if (conv->reset() != 0) {
        // Only a stopped convolver is refed; anything else is a fault of this file.
        assert(false);
        return;
    }
    const int mark = history_mark.load(std::memory_order_acquire);
    // Padded to whole quanta: 100 frames become 128, the last 28 zeros.
    const int padded = (frames + 63) / 64 * 64;
    int from = mark - frames;
    while (from < 0)
        from += HISTORY_FRAMES;
    for (int i = 0; i < padded; ++i) {
        const int k = (from + i) % HISTORY_FRAMES;
        s.work_buffer[2 * i] = i < frames ? input_history[2 * k] : 0.0f;
        s.work_buffer[2 * i + 1] = i < frames ? input_history[2 * k + 1] : 0.0f;
    }
    conv->set_input_signal_slow(s.work_buffer, static_cast<uint32_t>(padded));
    const int now = history_mark.load(std::memory_order_acquire);
    // The audio thread kept writing during the slow feed: mark 1000 and now 1200 give 200 frames,
    // fed as 192, and the count is taken modulo the ring size.
    const int arrived = (now - mark + HISTORY_FRAMES) % HISTORY_FRAMES / 64 * 64;
    if (arrived <= 0) return;
    for (int i = 0; i < arrived; ++i) {
        const int k = (mark + i) % HISTORY_FRAMES;
        s.work_buffer[2 * i] = input_history[2 * k];
        s.work_buffer[2 * i + 1] = input_history[2 * k + 1];
    }
    // The frames that arrived meanwhile follow, so the convolver's input joins the live stream.
    conv->set_input_signal_slow(s.work_buffer, static_cast<uint32_t>(arrived));
}

}  // namespace

ConvSystem::ConvSystem(char slot_id, SlotParams* slot_params, SlotView* slot_view)
    : id(slot_id), view(slot_view), params(slot_params) {
    // The starting roles; rotate_roles turns them round after every published build.
    previous = &convolvers[0];
    active = &convolvers[1];
    standby = &convolvers[2];
    // Untouched pages cost nothing until a sample is loaded.
    for (int c = 0; c < IR_CHANNELS; ++c) {
        response_buffers[c] = new float[IR_BUFFER_FRAMES];
        source_buffers[c] = new float[IR_BUFFER_FRAMES];
    }
    // The extra float lets the resampler read work_buffer[k + 1] one past count.
    work_buffer = new float[2 * IR_BUFFER_FRAMES + 1];
    take_buffer = new float[2 * IR_BUFFER_FRAMES];
    set_frame_count(0);
}

ConvSystem::~ConvSystem() {
    // All three convolvers are stopped before the buffers they read are freed.
    for (auto& conv : convolvers)
        stop_and_wait(&conv);
    for (int c = 0; c < IR_CHANNELS; ++c) {
        delete[] response_buffers[c];
        delete[] source_buffers[c];
    }
    delete[] work_buffer;
    delete[] take_buffer;
}

void ConvSystem::set_frame_count(int frames) {
    view->ir_nfram.store(frames, RELAXED);
    view->ir_seconds.store(static_cast<float>(frames) * FRAME_SECONDS, RELAXED);
    // The audition length follows the frame count; a loaded file or a take sets both together.
    view->audition_frames.store(frames, RELAXED);
    update_wave_peaks();
    view->wave_changed.store(1, std::memory_order_release);
}

void ConvSystem::update_wave_peaks() {
    const int frames = view->ir_nfram.load(RELAXED);
    // At most IR_CHANNELS channels get waveform columns, all taken from the source buffers.
    const int count = std::min(view->channels.load(RELAXED), IR_CHANNELS);
    float peaks[WAVE_COLUMNS];
    for (int c = 0; c < count; ++c) {
        wave_column_peaks(source_buffers[c], frames, WAVE_COLUMNS, peaks);
        for (int x = 0; x < WAVE_COLUMNS; ++x)
            view->wave_peaks[c][x].store(peaks[x], RELAXED);
    }
}

int ConvSystem::load_response(const char* path) {
    char name[32];
    debug_log(LOG_WARN, "load_response, in thread %s", thread_name(name, sizeof name));
    debug_log(LOG_INFO, "loading ir file [%s] ...", path);
    int count = 0;
    const int frames = in_libsndfile_load(path, source_buffers, true, &count);
    if (frames < 0) {
        debug_log(LOG_WARN, "failed to load impulse response sample.");
        return -1;
    }
    // The counts are stored before the silence check, so a silent file leaves them set until
    // activate_response's forget_sample clears them.
    view->channels.store(count, RELAXED);
    view->ir_nfram.store(frames, RELAXED);
    view->ir_seconds.store(static_cast<float>(frames) * FRAME_SECONDS, RELAXED);
    float peaks[IR_CHANNELS] = {};
    float overall = 0.0f;
    for (int c = 0; c < count; ++c) {
        for (int i = 0; i < frames; ++i)
            peaks[c] = std::max(peaks[c], fabsf(source_buffers[c][i]));
        overall = std::max(overall, peaks[c]);
    }
    // An all-silent sample is refused: the peak ratios below would divide by zero.
    if (overall == 0.0f) {
        debug_log(LOG_WARN, "normalization fail!");
        return -1;
    }
    for (int c = 0; c < count; ++c)
        view->peak_ratio[c].store(peaks[c] / overall, RELAXED);
    return 0;
}

// Builds the standby convolver from the slot's parameters; returns 0, -1 after forget_sample on
// any failure of load, configure, impulse data or start, or -2 when the slot has no usable
// channels.
int ConvSystem::activate_response(int load_enable) {
    char name[32];
    PartitionedConvolver* p = standby;
    debug_log(LOG_INFO, "activate_response(load_enable[%d]) cpu [%d], in thread %s", load_enable,
              sched_getcpu(), thread_name(name, sizeof name));
    if (load_enable) {
        const int index = params->ir_index.load(RELAXED);
        char path[PATH_BYTES];
        const bool listed = catalog.path(index, path, sizeof path);
        debug_log(LOG_INFO, "ConvSystem::activate_response() trying to load ir_index [%d], num_ir_files [%d]",
                  index, catalog.count());
        if (!listed || load_response(path) != 0) {
            forget_sample(*this, p);
            return -1;
        }
        // A fresh file is auditioned whole and held in forward order.
        view->audition_frames.store(view->ir_nfram.load(RELAXED), RELAXED);
        update_wave_peaks();
        view->wave_changed.store(1, std::memory_order_release);
        params->reverse_applied.store(0, RELAXED);
    }
    const int nch = view->channels.load(RELAXED);
    // Only 2 or 4 channels are built.
    if (nch != 2 && nch != 4) {
        // A slot whose sample never loaded has nothing to render; the playing response stays as it is.
        debug_log(LOG_WARN, "create_impdata(): unsupported nr of channels [%d]", nch);
        return -2;
    }
    // The standby may still be running from an earlier role; it is stopped before it is
    // reconfigured.
    stop_and_wait(p);

    const int nfram = view->ir_nfram.load(RELAXED);
    const float seconds = view->ir_seconds.load(RELAXED);
    const float attack = params->attack.load(RELAXED);
    const float release = params->release.load(RELAXED);
    const float pitch = params->pitch_eff.load(RELAXED);
    // With a 2 s sample, attack 0.5 and release 0.5: fade 0.125 × 2 = 0.25 s, decay 10 × 0.125 × 2
    // = 2.5 s, so count is min(96000, 2.75 × 48000) = 96000 frames at 48 kHz.
    const float start_s = params->pos_eff.load(RELAXED) * seconds;
    const float fade_s = attack * attack * attack * seconds;
    const float decay_s = 10.0f * release * release * release * seconds;
    const int count =
        seconds > 0.0f
            ? std::min(nfram, static_cast<int>((fade_s + decay_s) * static_cast<float>(nfram) / seconds))
            : 0;
    // Pitch is in octaves: pitch 1 gives ratio 2, reading the source twice as fast at half the
    // length; inside the deadband the shaped response is copied exactly.
    const double ratio = (pitch > -PITCH_DEADBAND && pitch < PITCH_DEADBAND) ? 1.0 : pow(2.0, pitch);

    int length = count;
    uint32_t max_size = static_cast<uint32_t>(count + RESPONSE_HEADROOM);
    // Responses longer than the cut are truncated to it and configured at RESPONSE_MAX_SIZE;
    // shorter ones get RESPONSE_HEADROOM on top of their length.
    if (count > RESPONSE_CUT_FRAMES) {
        length = RESPONSE_CUT_FRAMES;
        max_size = RESPONSE_MAX_SIZE;
    }
    p->cleanup();
    p->set_inline_layers(inline_layers);
    const int configured = p->configure(2, 2, max_size, 0.0f, 64, 64, 32768);
    if (configured < 0) {
        // Out of memory: the slot falls silent rather than the whole unit stopping mid-song.
        debug_log(LOG_WARN, "conv->configure() failed [%d]", configured);
        forget_sample(*this, p);
        return -1;
    }
    if (synchronous) p->set_synchronous(true);

    const bool reverse = params->reverse.load(RELAXED) != 0;
    // The source is turned round in place only when the wanted order differs from the order it
    // holds: reverse on with reverse_applied 0 flips it, and the next build with reverse still on
    // does not.
    const bool flip = reverse != (params->reverse_applied.load(RELAXED) != 0);
    const int mode = norm_mode.load(RELAXED);
    int frames_out = count;
    for (int c = 0; c < nch; ++c) {
        if (flip) {
            debug_log(LOG_WARN, "reversing IR, channel: %i, in thread %s", c, thread_name(name, sizeof name));
            reverse_channel(source_buffers[c], nfram);
        }
        const int written = shape_response(work_buffer, source_buffers[c], nfram, mode, seconds, start_s,
                                           fade_s, decay_s, view->peak_ratio[c].load(RELAXED));
        // shape_response may write less than count; the rest becomes silence.
        if (written < count) memset(work_buffer + written, 0, sizeof(float) * (count - written));
        float* response = response_buffers[c];
        if (ratio == 1.0) {
            memcpy(response, work_buffer, sizeof(float) * count);
            frames_out = count;
            continue;
        }
        // Resampled length: count 1000 at ratio 2 gives 500 frames; at ratio 0.5 it would be 2000
        // and is held to 1000.
        const int n = std::min(count, static_cast<int>(ceil(count / ratio)));
        // The last interpolation reads at most index count, which this zero covers.
        work_buffer[count] = 0.0f;
        double x = 0.0;
        for (int i = 0; i < n; ++i, x += ratio) {
            const int k = static_cast<int>(x);
            const float f = static_cast<float>(x - k);
            response[i] = f * work_buffer[k + 1] + (1.0f - f) * work_buffer[k];
        }
        if (n < count) memset(response + n, 0, sizeof(float) * (count - n));
        frames_out = n;
    }
    // The length of the last channel built; every channel yields the same length for the same
    // count and ratio.
    view->response_frames.store(frames_out, RELAXED);
    params->reverse_applied.store(reverse ? 1 : 0, RELAXED);
    if (flip) {
        // The reversed waveform is shown once the whole source is turned round.
        update_wave_peaks();
        view->wave_changed.store(1, std::memory_order_release);
    }

    for (int c = 0; c < nch; ++c) {
        // Four channels are true stereo: 0 left to left, 1 left to right, 2 right to left, 3 right
        // to right; two channels map straight across.
        const uint32_t input = nch > 2 ? (c >> 1) & 1 : c & 1;
        const uint32_t output = c & 1;
        const int err = p->create_impdata(input, output, 1, response_buffers[c], 0, length);
        if (err < 0) {
            debug_log(LOG_WARN, "directinout: failed to precompute responses! [%d]", err);
            forget_sample(*this, p);
            return -1;
        }
    }

    const bool primed = refeed.load(RELAXED);
    if (primed) refeed_history(*this, p, length);
    if (p->state() != CONV_RUNNING) {
        const int policy = realtime_scheduling() ? SCHED_FIFO : SCHED_OTHER;
        const int err = p->start_process(RESPONSE_PRIORITY, policy, !primed);
        if (err < 0) {
            debug_log(LOG_WARN, "start_process() failed! [%d]", err);
            forget_sample(*this, p);
            return -1;
        }
    }
    // Waits until every layer runs, so the ir_ready flag raised at COMPUTE_PUBLISH hands over a
    // fully running convolver.
    while (!p->all_layers_running())
        usleep(POLL_US);
    return 0;
}

int shape_response(float* out, const float* source, int frames, int norm_mode, float seconds, float start_s,
                   float fade_s, float decay_s, float peak_ratio) {
    if (frames <= 0 || seconds <= 0.0f) return 0;
    const float n = static_cast<float>(frames);
    // Converts seconds to frames of this sample: 0.25 s of a 2 s, 96000-frame sample is 12000
    // frames.
    auto frames_of = [&](float t) { return static_cast<int>(t / seconds * n); };
    const int fade = frames_of(fade_s);
    const int decay = frames_of(decay_s);
    const int limit = std::min(fade + decay, frames);
    const int start = frames_of(start_s);
    int written = 0;
    double energy = 0.0, used = 0.0;
    auto put = [&](int i, double gain) {
        const double v = source[i] * gain;
        // Output starts at index 0 from the start position; energy counts the shaped samples, used
        // counts the raw ones.
        out[i - start] = static_cast<float>(v);
        energy += v * v;
        used += static_cast<double>(source[i]) * source[i];
        ++written;
    };
    if (start < frames) {
        int i = start;
        double gain = 1.0;
        if (fade > 0) {
            const int end = std::min(start + fade, frames);
            for (; i < end; ++i) {
                // Linear fade-in: a fade of 4 frames gives gains 0.25, 0.5, 0.75 and 1.
                gain = static_cast<double>(i - start + 1) / fade;
                put(i, gain);
            }
        }
        // The gain drops by one decay length per frame: a decay of 0.5 s falls from 1 to 0 over
        // 24000 frames; decay_s is held to at least 1 ms.
        const double step = seconds / (n * std::max(decay_s, 0.001f));
        for (; i < frames; ++i) {
            gain = std::max(gain - step, 0.0);
            put(i, gain);
            // The response ends where the gain reaches 0, or at the end of the source.
            if (gain == 0.0) break;
        }
    }
    // PEAK keeps only the channel's peak ratio, ENERGY divides by the energy, RMS by its square
    // root, and any other mode restores the raw energy of the part used; silence gets gain 0.
    double g = peak_ratio;
    if (norm_mode != NORM_PEAK) {
        if (energy == 0.0)
            g = 0.0;
        else if (norm_mode == NORM_ENERGY)
            g = peak_ratio / energy;
        else if (norm_mode == NORM_RMS)
            g = peak_ratio * sqrt(1.0 / energy);
        else
            g = peak_ratio * sqrt(used / energy);
    }
    for (int i = 0; i < written; ++i)
        out[i] = static_cast<float>(out[i] * g);
    // The zero-fill runs only up to limit; the return value counts the frames actually written.
    if (written < limit) memset(out + written, 0, sizeof(float) * (limit - written));
    return written;
}

void conv_system_set_catalog(const IrCatalog& c) {
    catalog = c;
}

namespace {

void publish_work(ConvSystem& s, int work) {
    // The work is stored before the count moves, so a reader that sees polls advance reads the
    // matching work.
    s.work.store(work, std::memory_order_release);
    s.polls.fetch_add(1, std::memory_order_release);
}

}  // namespace

// True when the thread should sleep a poll before the next step; false goes straight on, so BUILD
// and PUBLISH follow each other without a pause.
bool compute_step(ConvSystem* s) {
    switch (s->state) {
        case COMPUTE_POLL: {
            // A take is made the sample whatever the lists hold; other changes need a file or a take to
            // build from.
            const bool take = s->take_pending.load(std::memory_order_acquire) != 0;
            const bool source = catalog.count() > 0 || s->view->channels.load(RELAXED) > 0;
            const bool pending = take || (source && (shaping_changed(*s) || reverse_changed(*s)));
            // The audio thread has not yet taken the last build: nothing new is built until it
            // does.
            if (s->ir_ready.load(std::memory_order_acquire)) {
                publish_work(*s, pending ? SLOT_AWAITS_AUDIO : SLOT_SETTLED);
                return true;
            }
            if (pending) {
                // building is set before claimed is checked, while conv_system_claim sets claimed
                // before checking building, so a build and a claim never both go ahead.
                s->building.store(1);
                if (s->claimed.load() != 0 || s->saving.load() != 0) {
                    // The audio thread records into the buffers or plays them, or a save reads the take:
                    // the change waits.
                    s->building.store(0);
                    publish_work(*s, SLOT_AWAITS_AUDIO);
                    return true;
                }
                s->state = COMPUTE_BUILD;
                publish_work(*s, SLOT_BUILDING);
                return false;
            }
            publish_work(*s, SLOT_SETTLED);
            return true;
        }
        case COMPUTE_BUILD: {
            const bool take = s->take_pending.load(std::memory_order_acquire) != 0;
            // A take replaces the sample: the file behind ir_index is not loaded over it.
            const int load_enable =
                !take && s->params->ir_index.load(RELAXED) != s->applied_params.ir_index ? 1 : 0;
            copy_applied(*s);
            if (take) adopt_take(*s);
            const int result = s->activate_response(load_enable);
            s->building.store(0);
            if (result == -2) {
                // Nothing was built: the slot keeps what it plays and waits for a sample.
                s->state = COMPUTE_POLL;
                return true;
            }
            // A failed build is still published: forget_sample left the standby idle, and rotated
            // in it plays silence.
            if (result < 0) {
                debug_log(LOG_WARN, "New response failed to load!");
                s->view->load_failures.fetch_add(1, std::memory_order_release);
            }
            s->state = COMPUTE_PUBLISH;
            return false;
        }
        case COMPUTE_PUBLISH:
            s->view->builds_published.fetch_add(1, RELAXED);
            s->ir_ready.store(1, std::memory_order_release);
            s->state = COMPUTE_POLL;
            return true;
        default:
            debug_log(LOG_WARN, "unhandled state[%d] in compute thread!!", s->state);
            s->state = COMPUTE_POLL;
            return true;
    }
}

void* compute_thread(void* arg) {
    auto* system = static_cast<ConvSystem*>(arg);
    sched_param normal{};
    if (pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal) != 0)
        debug_log(LOG_WARN, "compute_thread: sched_setscheduler failed, running at the inherited priority");
    // Cancellation is seen between steps, so a build in progress runs to its end first.
    while (!system->cancel.load(RELAXED)) {
        if (compute_step(system)) usleep(POLL_US);
    }
    return nullptr;
}

void compute_thread_cancel(ConvSystem* system) {
    system->cancel.store(true, RELAXED);
}

// Back to the start-up roles and counters; the convolvers are stopped first, so it may block on
// them.
void conv_system_reset(ConvSystem* s) {
    for (auto& conv : s->convolvers) {
        stop_and_wait(&conv);
        conv.cleanup();
        conv.set_synchronous(false);
    }
    s->previous = &s->convolvers[0];
    s->active = &s->convolvers[1];
    s->standby = &s->convolvers[2];
    s->view->channels.store(0, RELAXED);
    s->view->response_frames.store(0, RELAXED);
    s->take_pending.store(0, RELAXED);
    s->take_frames.store(0, RELAXED);
    s->take_number.store(0, RELAXED);
    s->take_copied.store(0, RELAXED);
    s->claimed.store(0);
    s->building.store(0);
    s->saving.store(0);
    s->ir_ready.store(0, std::memory_order_release);
    s->view->builds_published.store(0, RELAXED);
    s->ir_fade = 0.0f;
    s->ir_fade_rate = -1.0f;
    s->applied_params = AppliedParams{};
    s->state = COMPUTE_POLL;
    s->synchronous = false;
    s->cancel.store(false, RELAXED);
    s->params->reverse_applied.store(0, RELAXED);
    s->set_frame_count(0);
}

ConvSystem* conv_system_of(int slot) {
    return slot == SLOT_B ? &conv_system_b : &conv_system_a;
}

bool conv_system_claim(ConvSystem* s) {
    // A slot already claimed stays claimed, so a recording and an audition can share the claim.
    if (s->claimed.load(RELAXED) != 0) return true;
    s->claimed.store(1);
    if (s->building.load() == 0) return true;
    // A build started meanwhile: the claim backs off and the caller tries again at a later period.
    s->claimed.store(0);
    return false;
}

void conv_system_unclaim(ConvSystem* s) {
    // Clears the claim whoever else uses it; release_unless_used in the recorder checks that
    // first.
    s->claimed.store(0);
}

bool conv_system_hold_take(ConvSystem* s, int timeout_ms) {
    // Set first, so no new build starts; the wait then covers only a build already running.
    s->saving.store(1);
    for (int waited = 0; s->building.load() != 0; waited += 5) {
        // The wait grows in 5 ms steps, so a timeout of 100 ms gives up after about 20 polls and
        // leaves saving clear.
        if (waited >= timeout_ms) {
            s->saving.store(0);
            return false;
        }
        usleep(5000);
    }
    return true;
}

void conv_system_release_take(ConvSystem* s) {
    s->saving.store(0);
}
