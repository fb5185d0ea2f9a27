// The signal chain with two 22-second stereo responses, paced like the codec: CPU time per second of audio
// and the audio thread's per-period time as a fraction of the 1.333 ms period, at rest and during a
// crossfade of both slots; then the time an IR switch takes, split into its stages.
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "audio/signal_chain.h"
#include "convolution/conv_system.h"
#include "log/log.h"
#include "model/patch.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"

namespace {

constexpr int N = 64;
constexpr double PERIOD_S = 64.0 / 48000.0;

double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void write_ir(const std::string& path, int rate, double seconds, unsigned seed) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const int frames = static_cast<int>(seconds * rate);
    std::vector<float> v(2 * static_cast<size_t>(frames));
    unsigned x = seed;
    for (int i = 0; i < 2 * frames; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = 0.5f * static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23) *
               expf(-3.0f * (i / 2) / frames);
    }
    sf_writef_float(f, v.data(), frames);
    sf_close(f);
}

// Plays `seconds` of noise paced at the period rate; prints the per-period times: the wall time of each
// call (which counts time this thread was preempted) and the CPU time the thread itself spent in it.
void play(const char* label, double seconds) {
    const int periods = static_cast<int>(seconds / PERIOD_S);
    std::vector<double> times, own;
    float il[N], ir[N], ol[N], orr[N];
    unsigned x = 1;
    const double cpu0 = now(CLOCK_PROCESS_CPUTIME_ID), start = now(CLOCK_MONOTONIC);
    int late = 0;
    for (int p = 0; p < periods; ++p) {
        for (int i = 0; i < N; ++i) {
            x = x * 1664525u + 1013904223u;
            il[i] = ir[i] = 0.1f * static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23);
        }
        const double c0 = now(CLOCK_THREAD_CPUTIME_ID), t0 = now(CLOCK_MONOTONIC);
        if (process(N, il, ir, ol, orr) != 0) ++late;
        times.push_back(now(CLOCK_MONOTONIC) - t0);
        own.push_back(now(CLOCK_THREAD_CPUTIME_ID) - c0);
        const double deadline = start + (p + 1) * PERIOD_S;
        const double wait = deadline - now(CLOCK_MONOTONIC);
        if (wait > 0) usleep(static_cast<useconds_t>(wait * 1e6));
    }
    const double cpu = now(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    std::sort(times.begin(), times.end());
    std::sort(own.begin(), own.end());
    printf(
        "%-26s CPU %.3f s per s of audio | period median %.3f p99 %.3f max %.3f, own CPU median %.3f p99 "
        "%.3f "
        "max %.3f of 1.333 ms | late %d\n",
        label, cpu / seconds, times[times.size() / 2] / PERIOD_S, times[times.size() * 99 / 100] / PERIOD_S,
        times.back() / PERIOD_S, own[own.size() / 2] / PERIOD_S, own[own.size() * 99 / 100] / PERIOD_S,
        own.back() / PERIOD_S, late);
}

// Which of a convolver's layers the audio thread computes and which have workers, with the partition
// times measured when it was configured.
void print_layers(const char* label, const PartitionedConvolver& conv) {
    printf("%s layers:", label);
    for (uint32_t l = 0; l < conv.layer_count(); ++l) {
        const ConvLayer& layer = conv.layer(l);
        printf(" %ux%u %s", layer.partsize, layer.npar, layer.threaded ? "worker" : "audio thread");
        if (layer.cost_ns > 0) printf(" (%.1f us)", layer.cost_ns * 1e-3);
        printf(l + 1 < conv.layer_count() ? "," : "\n");
    }
}

}  // namespace

int main() {
    debug_log_create();
    const std::string root = "/tmp/orvo-chain-bench";
    sim_set_root(root);
    const char* names[3] = {"/media/internal/a.wav", "/media/internal/b.wav", "/media/internal/c.wav"};
    for (int i = 0; i < 3; ++i) {
        write_ir(root + names[i], i == 2 ? 44100 : 48000, 21.9, 10u + i);
        snprintf(ir_files[i], sizeof ir_files[i], "%s", names[i]);
    }
    num_ir_files.store(3);
    conv_system_set_catalog({ir_list_count, ir_list_path});
    bypass_a.store(0);
    bypass_b.store(0);
    xfade_eff.store(0.5f);
    preset_params.slot[SLOT_A].ir_index.store(0);
    preset_params.slot[SLOT_B].ir_index.store(1);
    for (int s = 0; s < 2; ++s)
        preset_params.slot[s].slew.store(8.0f);
    std::thread ta(compute_thread, &conv_system_a), tb(compute_thread, &conv_system_b);
    while (!conv_system_a.ir_ready.load() || !conv_system_b.ir_ready.load())
        usleep(5000);
    for (const PartitionedConvolver& conv : conv_system_a.convolvers) {
        if (conv.state() == CONV_RUNNING) {
            print_layers("slot A", conv);
            break;
        }
    }
    play("start-up fade (ignored)", 17.0);  // the first responses rotate in and finish their fades
    play("two slots at rest", 10.0);
    preset_params.slot[SLOT_A].ir_index.store(1);
    preset_params.slot[SLOT_B].ir_index.store(0);
    while (!conv_system_a.ir_ready.load() || !conv_system_b.ir_ready.load())
        usleep(5000);
    play("crossfade, four convolvers", 6.0);
    compute_thread_cancel(&conv_system_a);
    compute_thread_cancel(&conv_system_b);
    ta.join();
    tb.join();

    // IR switch stages on a 22 s 44.1 kHz file, in this thread.
    ConvSystem& s = conv_system_b;
    double t0 = now(CLOCK_MONOTONIC);
    s.load_response(names[2]);
    const double read_s = now(CLOCK_MONOTONIC) - t0;
    t0 = now(CLOCK_MONOTONIC);
    for (int c = 0; c < 2; ++c)
        shape_response(s.work_buffer, s.source_buffers[c], s.view->ir_nfram.load(), NORM_RMS,
                       s.view->ir_seconds.load(), 0.0f, 0.0f, 10.0f * s.view->ir_seconds.load(), 1.0f);
    const double shape_s = now(CLOCK_MONOTONIC) - t0;
    s.ir_ready.store(0);
    // The standby instance is running: stop it as a build would, then time the whole activation.
    t0 = now(CLOCK_MONOTONIC);
    s.activate_response(0);
    const double activate_s = now(CLOCK_MONOTONIC) - t0;
    printf(
        "IR switch, 22 s 44.1 kHz stereo: read+resample %.3f s, shape %.3f s, stop+shape+configure+impulse "
        "data+start %.3f s, total %.3f s\n",
        read_s, shape_s, activate_s, read_s + activate_s);
    conv_system_reset(&conv_system_a);
    conv_system_reset(&conv_system_b);
    return 0;
}
