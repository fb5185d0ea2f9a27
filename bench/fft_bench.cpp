// Side-by-side timing of the real-FFT backends: ns per forward+inverse pair from 128 to 65536 points.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "dsp/real_fft.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RUNS = 7;  // the median of these is reported
constexpr double RUN_SECONDS = 0.04;
constexpr int PAIRS_PER_REFILL = 4;  // each pair scales by P, so the data is refreshed before it overflows

struct Bench {
    const RealFftBackend* backend;
    RealFft fft;
    float* data = nullptr;
    double plan_ms = 0.0;
};

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// One run: as many batches as fit in RUN_SECONDS; returns ns per pair.
double run_once(Bench& b, const std::vector<float>& signal) {
    const int n = b.fft.size;
    long pairs = 0;
    double busy = 0.0;
    while (busy < RUN_SECONDS) {
        std::copy(signal.begin(), signal.end(), b.data);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < PAIRS_PER_REFILL; ++i) {
            real_fft_forward(&b.fft, b.data);
            real_fft_inverse(&b.fft, b.data);
        }
        busy += seconds(start, Clock::now());
        pairs += PAIRS_PER_REFILL;
    }
    if (b.data[n / 3] != b.data[n / 3]) fprintf(stderr, "NaN in the output\n");
    return busy * 1e9 / static_cast<double>(pairs);
}

}  // namespace

int main() {
    const RealFftBackend* backends[] = {&REAL_FFT_FFTW, &REAL_FFT_AVTX};
    printf("real FFT, ns per forward+inverse pair (median of %d runs); default backend: %s\n", RUNS,
           real_fft_default_backend()->name);
    printf("%8s %12s %12s %10s %14s %14s\n", "points", "fftw ns", "avtx ns", "avtx/fftw", "fftw plan ms",
           "avtx plan ms");
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int n = 128; n <= 65536; n *= 2) {
        std::vector<float> signal(n);
        for (float& v : signal)
            v = dist(rng);
        Bench bench[2];
        for (int i = 0; i < 2; ++i) {
            bench[i].backend = backends[i];
            bench[i].data = static_cast<float*>(aligned_alloc(64, sizeof(float) * n));
            const Clock::time_point start = Clock::now();
            if (real_fft_init(&bench[i].fft, n, backends[i]) != 0) {
                fprintf(stderr, "%s: no plan for %d points\n", backends[i]->name, n);
                return 1;
            }
            bench[i].plan_ms = seconds(start, Clock::now()) * 1e3;
        }
        // Alternating runs share out the noise of other work on the machine evenly.
        std::vector<double> ns[2];
        for (int r = 0; r < RUNS; ++r)
            for (int i = 0; i < 2; ++i)
                ns[i].push_back(run_once(bench[i], signal));
        double median[2];
        for (int i = 0; i < 2; ++i) {
            std::sort(ns[i].begin(), ns[i].end());
            median[i] = ns[i][RUNS / 2];
            real_fft_free(&bench[i].fft);
            free(bench[i].data);
        }
        printf("%8d %12.0f %12.0f %10.3f %14.1f %14.1f\n", n, median[0], median[1], median[1] / median[0],
               bench[0].plan_ms, bench[1].plan_ms);
    }
    return 0;
}
