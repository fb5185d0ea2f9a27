// The partitioned convolver side by side with zita-convolver: CPU per second of audio on one and two
// cores, impulse-data creation and configure time, for stereo responses of 1 s, 5 s and 22 s.
#include <math.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>
#include <zita-convolver.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dsp/partitioned_convolver.h"

namespace {

constexpr uint32_t RATE = 48000;
constexpr uint32_t QUANTUM = 64;
constexpr uint32_t MAX_SIZE = 1048576;
constexpr double AUDIO_SECONDS = 30.0;
constexpr int PRIORITY = 49;

struct Options {
    int runs = 5;
    double pace = 4.0;  // audio seconds per wall second on two cores
    double audio_seconds = AUDIO_SECONDS;
    int only_cores = 0;               // 1 or 2: measure only that many cores (a quick look); 0: both
    const char* only_case = nullptr;  // "1s", "5s" or "22s": only that response; null: all three
};

struct Signal {
    std::vector<float> channel[2];
};

struct Measure {
    double cpu_ms_per_s;  // CPU of all threads per second of audio
    double impdata_ms;    // both channels' impulse data
    double configure_ms;
    long late_cycles;
};

double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

Signal noise(size_t frames, unsigned seed, double decay_frames) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Signal s;
    for (auto& c : s.channel) {
        c.resize(frames);
        for (size_t t = 0; t < frames; ++t) {
            const double gain = decay_frames > 0 ? exp(-6.9 * static_cast<double>(t) / decay_frames) : 1.0;
            c[t] = dist(rng) * static_cast<float>(gain);
        }
    }
    return s;
}

// Every thread made after this inherits the set: one core measures the compute cost with every
// hand-off a context switch; two cores let the workers run beside the caller.
void use_cores(int cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores == 1) {
        CPU_SET(online > 1 ? 1 : 0, &set);
    } else {
        for (int c = 0; c < cores && c < online; ++c)
            CPU_SET(c, &set);
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) perror("sched_setaffinity");
}

int worker_policy() {
    static int policy = -1;
    if (policy < 0) {
        sched_param p{};
        p.sched_priority = 1;
        policy = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0 ? SCHED_FIFO : SCHED_OTHER;
        p.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
        if (policy == SCHED_OTHER) fprintf(stderr, "no real-time rights: workers run at normal priority\n");
    }
    return policy;
}

// Feeds the whole input quantum by quantum and returns CPU seconds of the whole process. Unpaced (one
// core) the workers, being real-time, preempt the caller at each hand-off. Paced (two cores), the caller
// sleeps until each quantum is due, as an audio thread waits for its device, and the workers run
// beside it.
template <typename Step>
double feed(const Signal& in, double pace, long* late, Step step) {
    const size_t quanta = in.channel[0].size() / QUANTUM;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const double cpu0 = now(CLOCK_PROCESS_CPUTIME_ID);
    for (size_t q = 0; q < quanta; ++q) {
        if (pace > 0) {
            const long ns = static_cast<long>(static_cast<double>(q * QUANTUM) / RATE / pace * 1e9);
            timespec due = start;
            due.tv_sec += (due.tv_nsec + ns) / 1000000000L;
            due.tv_nsec = (due.tv_nsec + ns) % 1000000000L;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        }
        if (step(in.channel[0].data() + q * QUANTUM, in.channel[1].data() + q * QUANTUM) != 0) ++*late;
    }
    return now(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
}

volatile float sink;

Measure run_orvo(const Signal& ir, uint32_t max_size, const Signal& in, double pace) {
    Measure m{};
    PartitionedConvolver conv;
    double t0 = now(CLOCK_MONOTONIC);
    if (conv.configure(2, 2, max_size, 0.0f, QUANTUM, QUANTUM, 32768) != 0) abort();
    m.configure_ms = (now(CLOCK_MONOTONIC) - t0) * 1e3;
    t0 = now(CLOCK_MONOTONIC);
    for (uint32_t c = 0; c < 2; ++c)
        conv.create_impdata(c, c, 1, ir.channel[c].data(), 0, static_cast<int32_t>(ir.channel[c].size()));
    m.impdata_ms = (now(CLOCK_MONOTONIC) - t0) * 1e3;
    conv.start_process(PRIORITY, worker_policy(), true);
    while (!conv.all_layers_running())
        usleep(1000);
    usleep(100000);
    float acc = 0.0f;
    const double cpu = feed(in, pace, &m.late_cycles, [&](const float* a, const float* b) {
        memcpy(conv.inpdata(0), a, sizeof(float) * QUANTUM);
        memcpy(conv.inpdata(1), b, sizeof(float) * QUANTUM);
        const int late = conv.process();
        acc += conv.outdata(0)[0] + conv.outdata(1)[0];
        return late;
    });
    sink = acc;
    m.cpu_ms_per_s = cpu * 1e3 / (static_cast<double>(in.channel[0].size()) / RATE);
    conv.stop_process();
    conv.cleanup();
    return m;
}

Measure run_zita(const Signal& ir, uint32_t max_size, const Signal& in, double pace) {
    Measure m{};
    Convproc conv;
    // Its best options; late-continue only keeps a stray late cycle from stopping its workers.
    conv.set_options(Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE | Convproc::OPT_LATE_CONTIN);
    double t0 = now(CLOCK_MONOTONIC);
    if (conv.configure(2, 2, max_size, QUANTUM, QUANTUM, 8192, 0.5f) != 0) abort();
    m.configure_ms = (now(CLOCK_MONOTONIC) - t0) * 1e3;
    t0 = now(CLOCK_MONOTONIC);
    for (uint32_t c = 0; c < 2; ++c) {
        conv.impdata_create(c, c, 1, const_cast<float*>(ir.channel[c].data()), 0,
                            static_cast<int32_t>(ir.channel[c].size()));
    }
    m.impdata_ms = (now(CLOCK_MONOTONIC) - t0) * 1e3;
    conv.start_process(PRIORITY, worker_policy());
    // Its workers' states are private: the same settling time as ours gets after they all run.
    usleep(100000);
    float acc = 0.0f;
    const double cpu = feed(in, pace, &m.late_cycles, [&](const float* a, const float* b) {
        memcpy(conv.inpdata(0), a, sizeof(float) * QUANTUM);
        memcpy(conv.inpdata(1), b, sizeof(float) * QUANTUM);
        const int late = conv.process(false);
        acc += conv.outdata(0)[0] + conv.outdata(1)[0];
        return late;
    });
    sink = acc;
    m.cpu_ms_per_s = cpu * 1e3 / (static_cast<double>(in.channel[0].size()) / RATE);
    conv.stop_process();
    while (!conv.check_stop())
        usleep(1000);
    conv.cleanup();
    return m;
}

// "64x3 caller, 128x6 caller 4.1us, .., 8192x6 worker 250.3us": the split chosen at configure.
void describe_layers(const PartitionedConvolver& conv, char* out, size_t size) {
    size_t used = 0;
    out[0] = 0;
    for (uint32_t l = 0; l < conv.layer_count() && used < size; ++l) {
        const ConvLayer& layer = conv.layer(l);
        used +=
            static_cast<size_t>(snprintf(out + used, size - used, "%s%ux%u %s", l ? ", " : "", layer.partsize,
                                         layer.npar, layer.threaded ? "worker" : "caller"));
        if (layer.cost_ns > 0 && used < size)
            used += static_cast<size_t>(snprintf(out + used, size - used, " %.1fus", layer.cost_ns * 1e-3));
    }
}

// Both engines, each computing every partition in the caller's thread, must give the same convolution:
// the worst difference over two seconds relative to the output's RMS, at the best of three alignments.
double outputs_agree(const Signal& ir, uint32_t max_size, const Signal& in, char* layers, size_t size) {
    const size_t frames = 2 * RATE;
    PartitionedConvolver ours;
    ours.configure(2, 2, max_size, 0.0f, QUANTUM, QUANTUM, 32768);
    describe_layers(ours, layers, size);
    for (uint32_t c = 0; c < 2; ++c)
        ours.create_impdata(c, c, 1, ir.channel[c].data(), 0, static_cast<int32_t>(ir.channel[c].size()));
    ours.set_synchronous(true);
    ours.start_process(0, SCHED_OTHER, true);
    Convproc zita;
    zita.set_options(Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
    zita.configure(2, 2, max_size, QUANTUM, QUANTUM, 8192, 0.5f);
    for (uint32_t c = 0; c < 2; ++c)
        zita.impdata_create(c, c, 1, const_cast<float*>(ir.channel[c].data()), 0,
                            static_cast<int32_t>(ir.channel[c].size()));
    zita.start_process(0, SCHED_OTHER);
    std::vector<float> a(frames), b(frames);
    for (size_t t = 0; t < frames; t += QUANTUM) {
        for (int c = 0; c < 2; ++c) {
            memcpy(ours.inpdata(c), in.channel[c].data() + t, sizeof(float) * QUANTUM);
            memcpy(zita.inpdata(c), in.channel[c].data() + t, sizeof(float) * QUANTUM);
        }
        ours.process();
        zita.process(true);
        memcpy(a.data() + t, ours.outdata(0), sizeof(float) * QUANTUM);
        memcpy(b.data() + t, zita.outdata(0), sizeof(float) * QUANTUM);
    }
    double best = 1e30;
    for (long lag : {-static_cast<long>(QUANTUM), 0L, static_cast<long>(QUANTUM)}) {
        double worst = 0.0, energy = 0.0;
        for (size_t t = RATE; t < frames - QUANTUM; ++t) {
            energy += static_cast<double>(b[t]) * b[t];
            worst = std::max(worst, fabs(static_cast<double>(a[t + lag]) - b[t]));
        }
        best = std::min(best, worst / sqrt(energy / static_cast<double>(frames - QUANTUM - RATE)));
    }
    ours.stop_process();
    ours.cleanup();
    zita.stop_process();
    while (!zita.check_stop())
        usleep(1000);
    zita.cleanup();
    return best;
}

// The caller's own sleeping and waking at the paced rate, with no engine: a floor common to both.
double pacing_baseline(const Signal& in, double pace) {
    use_cores(2);
    std::vector<double> runs;
    for (int run = 0; run < 3; ++run) {
        long late = 0;
        const double cpu = feed(in, pace, &late, [](const float*, const float*) { return 0; });
        runs.push_back(cpu * 1e3 / (static_cast<double>(in.channel[0].size()) / RATE));
    }
    return median(runs);
}

struct CaseResult {
    const char* name;
    char layers[256];  // our layout: where each layer is computed and its measured partition time
    double cpu[2][2];  // [cores - 1][0 ours, 1 zita]
    long late[2][2];
    double impdata[2];
    double configure[2];
    double agreement;
};

CaseResult run_case(const char* name, double ir_seconds, const Signal& in, const Options& opt) {
    CaseResult r{};
    r.name = name;
    const uint32_t ir_frames = static_cast<uint32_t>(ir_seconds * RATE);
    const uint32_t max_size = std::min(ir_frames + 96000, MAX_SIZE);
    const Signal ir = noise(ir_frames, 1000 + ir_frames, ir_frames);
    fprintf(stderr, "%s: planning transforms and checking outputs..\n", name);
    r.agreement = outputs_agree(ir, max_size, in, r.layers, sizeof r.layers);
    std::vector<double> impdata[2], configure[2];
    for (int cores = 1; cores <= 2; ++cores) {
        if (opt.only_cores && cores != opt.only_cores) continue;
        use_cores(cores);
        std::vector<double> cpu[2];
        for (int run = 0; run < opt.runs; ++run) {
            // Alternate the order so slow drifts of the machine fall on both engines alike.
            for (int k = 0; k < 2; ++k) {
                const int engine = (run + k) % 2;
                const double pace = cores > 1 ? opt.pace : 0.0;
                const Measure m =
                    engine == 0 ? run_orvo(ir, max_size, in, pace) : run_zita(ir, max_size, in, pace);
                cpu[engine].push_back(m.cpu_ms_per_s);
                impdata[engine].push_back(m.impdata_ms);
                configure[engine].push_back(m.configure_ms);
                r.late[cores - 1][engine] += m.late_cycles;
            }
            fprintf(stderr, "%s %d core(s) run %d: ours %.2f zita %.2f ms/s\n", name, cores, run + 1,
                    cpu[0].back(), cpu[1].back());
        }
        for (int e = 0; e < 2; ++e)
            r.cpu[cores - 1][e] = median(cpu[e]);
    }
    for (int e = 0; e < 2; ++e) {
        r.impdata[e] = median(impdata[e]);
        r.configure[e] = median(configure[e]);
    }
    return r;
}

}  // namespace

// Other work on these shared machines skews every figure; the load average is printed with them.
double load_average() {
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

int main(int argc, char** argv) {
    prctl(PR_SET_TIMERSLACK, 1000UL);  // wake-ups within a microsecond of each quantum's due time
    Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--runs")) opt.runs = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--pace")) opt.pace = atof(argv[i + 1]);
        if (!strcmp(argv[i], "--seconds")) opt.audio_seconds = atof(argv[i + 1]);
        if (!strcmp(argv[i], "--cores")) opt.only_cores = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--case")) opt.only_case = argv[i + 1];
    }
    const double load_before = load_average();
    const Signal in = noise(static_cast<size_t>(opt.audio_seconds * RATE) / QUANTUM * QUANTUM, 7, 0);
    const struct {
        const char* name;
        double seconds;
    } cases[] = {{"1s", 1.0}, {"5s", 5.0}, {"22s", 22.0}};
    std::vector<CaseResult> results;
    for (const auto& c : cases) {
        if (!opt.only_case || !strcmp(opt.only_case, c.name))
            results.push_back(run_case(c.name, c.seconds, in, opt));
    }
    if (results.empty()) {
        fprintf(stderr, "convolver_bench: no case named '%s' (1s, 5s, 22s)\n", opt.only_case);
        return 2;
    }
    const double baseline = pacing_baseline(in, opt.pace);

    printf(
        "convolver_bench: %.0f s of stereo noise in %u-frame quanta, median of %d runs; CPU of all threads\n",
        opt.audio_seconds, QUANTUM, opt.runs);
    printf("load average %.2f before, %.2f after (this process adds about 1)\n", load_before, load_average());
    printf("one core: fed as fast as it goes, real-time workers preempt the caller at each hand-off;\n");
    printf("two cores: each quantum fed when due at %.0fx real time, the workers run beside the caller\n",
           opt.pace);
    printf(
        "ours: configure(2, 2, max, 0, 64, 64, 32768); zita-convolver %d.%d: configure(2, 2, max, 64, 64, "
        "8192, "
        "0.5), FFTW measure + vector mode\n\n",
        zita_convolver_major_version(), zita_convolver_minor_version());
    printf("two cores: the paced caller alone (no engine) takes %.2f ms/s; 'net' leaves it out\n\n",
           baseline);
    printf("%-4s %-6s %12s %12s %7s %12s %9s   %s\n", "ir", "cores", "ours ms/s", "zita ms/s", "ratio",
           "late cycles", "net ratio", "(ours/zita late cycles over all runs)");
    for (const CaseResult& r : results) {
        for (int k = 0; k < 2; ++k) {
            if (r.cpu[k][1] <= 0) continue;  // not measured (--cores)
            const double floor = k == 0 ? 0.0 : baseline;
            printf("%-4s %-6d %12.2f %12.2f %7.3f %5ld/%-6ld %9.3f\n", r.name, k + 1, r.cpu[k][0],
                   r.cpu[k][1], r.cpu[k][0] / r.cpu[k][1], r.late[k][0], r.late[k][1],
                   (r.cpu[k][0] - floor) / (r.cpu[k][1] - floor));
        }
    }
    printf("\n%-4s %16s %16s %7s %16s %16s %14s\n", "ir", "impdata ours ms", "impdata zita ms", "ratio",
           "configure ours", "configure zita", "output diff");
    for (const CaseResult& r : results) {
        printf("%-4s %16.2f %16.2f %7.3f %13.2f ms %13.2f ms %14.2e\n", r.name, r.impdata[0], r.impdata[1],
               r.impdata[0] / r.impdata[1], r.configure[0], r.configure[1], r.agreement);
    }
    printf("\nour layers (partition time measured at configure; over %.0f us gets a worker):\n",
           CONV_INLINE_BUDGET_NS * 1e-3);
    for (const CaseResult& r : results)
        printf("%-4s %s\n", r.name, r.layers);
    printf("\n");
    for (int k = 0; k < 2; ++k) {
        for (const CaseResult& r : results) {
            if (r.cpu[k][1] > 0)
                printf("RESULT cpu_%dcore_%s ratio=%.3f\n", k + 1, r.name, r.cpu[k][0] / r.cpu[k][1]);
        }
    }
    if (!strcmp(results.back().name, "22s"))
        printf("RESULT impdata_22s ratio=%.3f\n", results.back().impdata[0] / results.back().impdata[1]);
    return 0;
}
