// The audio thread's time per period while USB MIDI floods it: a 64 KiB SysEx dump (a warning per data
// byte, through the real-time log ring) followed by a burst of program changes, against the same run with
// no MIDI device at all. Both slots play 2-second stereo responses; periods are paced like the codec's.
// Prints wall and thread-CPU time per period (median, p99, max) as fractions of the 1.333 ms period, and
// the ratios of the MIDI run to the quiet one.
#include <fcntl.h>
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio/arecord.h"
#include "audio/signal_chain.h"
#include "convolution/conv_system.h"
#include "log/log.h"
#include "midi/usb_midi.h"
#include "model/actions.h"
#include "model/patch.h"
#include "platform/sim/sandbox.h"
#include "platform/sim/usb_midi.h"
#include "storage/file_lists.h"

namespace {

constexpr int N = 64;
constexpr double PERIOD_S = 64.0 / 48000.0;
constexpr size_t SYSEX_BYTES = 64 * 1024;
constexpr int PROGRAM_CHANGES = 512;

double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void write_ir(const std::string& path, double seconds, unsigned seed) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const int frames = static_cast<int>(seconds * 48000);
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

struct Times {
    std::vector<double> wall, cpu;
};

double at(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))] / PERIOD_S;
}

// One paced audio thread: the USB poll and the chain, as the codec's thread runs them each period.
Times play(double seconds) {
    Times t;
    std::thread audio([&] {
        debug_log_realtime_thread(true);
        const int periods = static_cast<int>(seconds / PERIOD_S);
        int32_t in[2 * N], out[2 * N];
        unsigned x = 1;
        const double start = now(CLOCK_MONOTONIC);
        for (int p = 0; p < periods; ++p) {
            for (int32_t& s : in) {
                x = x * 1664525u + 1013904223u;
                s = static_cast<int32_t>(x) >> 6;
            }
            const double w0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_THREAD_CPUTIME_ID);
            usb_midi_poll();
            audio_period(in, out, N);
            t.cpu.push_back(now(CLOCK_THREAD_CPUTIME_ID) - c0);
            t.wall.push_back(now(CLOCK_MONOTONIC) - w0);
            const double wait = start + (p + 1) * PERIOD_S - now(CLOCK_MONOTONIC);
            if (wait > 0) usleep(static_cast<useconds_t>(wait * 1e6));
        }
        debug_log_realtime_thread(false);
    });
    // The main thread's share meanwhile: the posted selections and the real-time log, every 16 ms.
    std::atomic<bool> done{false};
    std::thread main_loop([&] {
        while (!done.load()) {
            actions_run([](const Action&) {});
            debug_log_drain();
            usleep(16000);
        }
    });
    audio.join();
    done.store(true);
    main_loop.join();
    return t;
}

}  // namespace

int main() {
    // The log's lines (tens of thousands of warnings in the MIDI run) go to /dev/null; the results to the
    // real standard output.
    const int results = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    debug_log_create();
    const std::string root = "/tmp/orvo-midi-bench";
    sim_set_root(root);
    const char* names[2] = {"/media/internal/a.wav", "/media/internal/b.wav"};
    for (int i = 0; i < 2; ++i) {
        write_ir(root + names[i], 2.0, 10u + i);
        snprintf(ir_files[i], sizeof ir_files[i], "%s", names[i]);
    }
    num_ir_files.store(2);
    conv_system_set_catalog({ir_list_count, ir_list_path});
    bypass_a.store(0);
    bypass_b.store(0);
    xfade_eff.store(0.5f);
    preset_params.slot[SLOT_A].ir_index.store(0);
    preset_params.slot[SLOT_B].ir_index.store(1);
    std::thread ta(compute_thread, &conv_system_a), tb(compute_thread, &conv_system_b);
    while (!conv_system_a.ir_ready.load() || !conv_system_b.ir_ready.load())
        usleep(5000);
    play(2.0);  // the first responses fade in

    // The dump and the burst take 1040 periods (1.39 s) at 64 bytes a period: every measured period of the
    // MIDI run parses its full share.
    const double SECONDS = 1.2;
    const Times quiet = play(SECONDS);

    sim_usb_midi_plug(1);
    alsamidi_open();
    std::vector<uint8_t> bytes = {0xF0};
    for (size_t i = 1; i + 1 < SYSEX_BYTES; ++i)
        bytes.push_back(static_cast<uint8_t>(i & 0x7F));
    bytes.push_back(0xF7);
    for (int i = 0; i < PROGRAM_CHANGES; ++i) {
        bytes.push_back(static_cast<uint8_t>(0xC0 | (i & 0x0F)));
        bytes.push_back(static_cast<uint8_t>(i & 0x7F));
    }
    const size_t sent = sim_usb_midi_send(bytes.data(), bytes.size());
    const Times flooded = play(SECONDS);
    alsamidi_close();
    sim_usb_midi_unplug();

    compute_thread_cancel(&conv_system_a);
    compute_thread_cancel(&conv_system_b);
    ta.join();
    tb.join();
    conv_system_reset(&conv_system_a);
    conv_system_reset(&conv_system_b);

    fflush(stdout);
    dup2(results, STDOUT_FILENO);
    printf("audio thread per period, fractions of the 1.333 ms period, %.1f s paced, two 2 s stereo slots\n",
           SECONDS);
    printf("%-44s %-26s %-26s\n", "", "wall median / p99 / max", "thread CPU median / p99");
    auto row = [](const char* label, const Times& t) {
        printf("%-44s %.3f / %.3f / %.3f        %.3f / %.3f\n", label, at(t.wall, 0.5), at(t.wall, 0.99),
               at(t.wall, 1.0), at(t.cpu, 0.5), at(t.cpu, 0.99));
    };
    row("no MIDI", quiet);
    char label[80];
    snprintf(label, sizeof label, "%zu B SysEx + %d program changes", sent - 2 * PROGRAM_CHANGES,
             PROGRAM_CHANGES);
    row(label, flooded);
    printf("ratio MIDI / no MIDI: wall median %.2f, p99 %.2f; thread CPU median %.2f, p99 %.2f\n",
           at(flooded.wall, 0.5) / at(quiet.wall, 0.5), at(flooded.wall, 0.99) / at(quiet.wall, 0.99),
           at(flooded.cpu, 0.5) / at(quiet.cpu, 0.5), at(flooded.cpu, 0.99) / at(quiet.cpu, 0.99));
    return 0;
}
