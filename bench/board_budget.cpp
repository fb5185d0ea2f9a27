// The audio thread's work per period for the board's budget: the signal chain with two 22-second stereo
// responses, at rest and while both slots crossfade to new responses (four convolvers). Made to run under
// callgrind (bench/board_budget.sh), which counts instructions where this VM offers no performance counters:
// each period's own instructions are dumped as one profile of the calling thread, labelled "rest" or
// "xfade". Run on its own it just plays the periods and reports late layers.
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <string>
#include <thread>
#include <vector>

#include "audio/signal_chain.h"
#include "convolution/conv_system.h"
#include "dsp/partitioned_convolver.h"
#include "log/log.h"
#include "model/patch.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"

namespace {

constexpr int N = 64;
constexpr int MEASURED_PERIODS = 2048;  // four cycles of the largest partition (32 768 frames)
constexpr double PERIOD_S = 64.0 / 48000.0;

void write_ir(const std::string& path, double seconds, unsigned seed) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const int frames = static_cast<int>(seconds * info.samplerate);
    std::vector<float> v(2 * static_cast<size_t>(frames));
    unsigned x = seed;
    for (int i = 0; i < 2 * frames; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = 0.5f * static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23) *
               expf(-3.0f * static_cast<float>(i / 2) / static_cast<float>(frames));
    }
    sf_writef_float(f, v.data(), frames);
    sf_close(f);
}

// Plays periods of noise. Under callgrind each measured period is one dump of this thread's instructions
// and the layer threads get a few milliseconds between periods (the emulated CPU runs one thread at a
// time); on its own the periods are paced like the codec.
void play(const char* label, int periods, bool measured) {
    float il[N], ir[N], ol[N], orr[N];
    static unsigned x = 1;
    int late = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int p = 0; p < periods; ++p) {
        for (int i = 0; i < N; ++i) {
            x = x * 1664525u + 1013904223u;
            il[i] = ir[i] = 0.1f * static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23);
        }
        if (measured) CALLGRIND_ZERO_STATS;
        if (process(N, il, ir, ol, orr) != 0) ++late;
        if (measured) CALLGRIND_DUMP_STATS_AT(label);
        if (RUNNING_ON_VALGRIND) {
            usleep(3000);
        } else {
            next.tv_nsec += static_cast<long>(PERIOD_S * 1e9);
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }
    printf("%-6s %d periods, %d late\n", label, periods, late);
    fflush(stdout);
}

void wait_ready() {
    while (!conv_system_a.ir_ready.load() || !conv_system_b.ir_ready.load())
        usleep(5000);
}

// The layers the audio thread computes, as a convolver of the slots' size measures them on this host. The
// board is slower per core, so it computes these or fewer: counting with the host's split is the upper bound.
int host_inline_layers() {
    PartitionedConvolver conv;
    if (conv.configure(2, 2, static_cast<uint32_t>(21.9 * 48000), 0.0f, 64, 64, 32768) < 0) return -1;
    const int n = static_cast<int>(conv.inline_layer_count());
    conv.cleanup();
    return n;
}

}  // namespace

// board_budget --split prints the host's split; board_budget --inline-layers N plays with that split,
// unmeasured, since the instruction counter's emulated clock would move every layer to a worker.
int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--split") == 0) {
        const int n = host_inline_layers();
        if (n < 0) return 1;
        printf("inline_layers=%d\n", n);
        return 0;
    }
    int inline_layers = -1;
    if (argc == 3 && strcmp(argv[1], "--inline-layers") == 0) inline_layers = atoi(argv[2]);
    conv_system_a.inline_layers = inline_layers;
    conv_system_b.inline_layers = inline_layers;
    debug_log_create();
    const std::string root = "/tmp/orvo-board-budget";
    sim_set_root(root);
    const char* names[2] = {"/media/internal/a.wav", "/media/internal/b.wav"};
    for (int i = 0; i < 2; ++i) {
        write_ir(root + names[i], 21.9, 10u + i);
        snprintf(ir_files[i], sizeof ir_files[i], "%s", names[i]);
    }
    num_ir_files.store(2);
    conv_system_set_catalog({ir_list_count, ir_list_path});
    bypass_a.store(0);
    bypass_b.store(0);
    xfade_eff.store(0.5f);
    preset_params.slot[SLOT_A].ir_index.store(0);
    preset_params.slot[SLOT_B].ir_index.store(1);
    // The first responses fade in quickly; the crossfade later lasts longer than its measurement.
    for (int s = 0; s < 2; ++s)
        preset_params.slot[s].slew.store(0.05f);
    std::thread ta(compute_thread, &conv_system_a), tb(compute_thread, &conv_system_b);
    wait_ready();
    play("warmup", 512, false);  // the first responses rotate in and finish their fades
    play("rest", MEASURED_PERIODS, true);
    for (int s = 0; s < 2; ++s)
        preset_params.slot[s].slew.store(8.0f);
    preset_params.slot[SLOT_A].ir_index.store(1);
    preset_params.slot[SLOT_B].ir_index.store(0);
    wait_ready();
    play("xfade", MEASURED_PERIODS, true);
    compute_thread_cancel(&conv_system_a);
    compute_thread_cancel(&conv_system_b);
    ta.join();
    tb.join();
    conv_system_reset(&conv_system_a);
    conv_system_reset(&conv_system_b);
    return 0;
}
