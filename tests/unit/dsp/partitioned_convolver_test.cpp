// The partitioned convolver against a direct convolution in double precision, its layouts and refusals,
// its workers (threaded against synchronous, late layers, names and priorities) and its priming.
#include "dsp/partitioned_convolver.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t QUANTUM = 64;
constexpr uint32_t LIMIT = 32768;

struct Shape {
    uint32_t partsize;
    uint32_t npar;
};

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// Exponentially decaying noise, about 60 dB down at its end, like a room's response.
std::vector<float> decaying_noise(size_t n, unsigned seed) {
    std::vector<float> v = noise(n, seed);
    const double rate = std::log(1000.0) / static_cast<double>(n);
    for (size_t t = 0; t < n; ++t)
        v[t] *= static_cast<float>(std::exp(-rate * static_cast<double>(t)));
    return v;
}

int configure_system(PartitionedConvolver& conv, uint32_t max_size) {
    return conv.configure(2, 2, max_size, 0.0f, QUANTUM, QUANTUM, LIMIT);
}

std::vector<Shape> shapes_of(const PartitionedConvolver& conv) {
    std::vector<Shape> shapes;
    for (uint32_t l = 0; l < conv.layer_count(); ++l)
        shapes.push_back({conv.layer(l).partsize, conv.layer(l).npar});
    return shapes;
}

// One pair's impulse response: `data` placed at impulse frames first .. first + data.size() - 1.
struct Response {
    uint32_t input;
    uint32_t output;
    int32_t first;
    std::vector<float> data;
};

// Feeds `frames` frames of two input channels through the convolver, one quantum per call; out[c]
// receives what the caller reads before each call, so out[c][t] belongs to input frame t - 64.
std::vector<std::vector<float>> run(PartitionedConvolver& conv, const std::vector<float>* in, size_t frames,
                                    void (*after_call)(PartitionedConvolver&) = nullptr) {
    std::vector<std::vector<float>> out(2, std::vector<float>(frames));
    for (size_t t = 0; t + QUANTUM <= frames; t += QUANTUM) {
        for (int c = 0; c < 2; ++c) {
            std::copy_n(in[c].data() + t, QUANTUM, conv.inpdata(c));
            std::copy_n(conv.outdata(c), QUANTUM, out[c].data() + t);
        }
        EXPECT_EQ(conv.process(), 0) << "frame " << t;
        if (after_call) after_call(conv);
    }
    return out;
}

// Direct convolution in double: output o at frame t is the sum over responses (i, o) of
// h[k] x_i[t - 64 - k].
double direct(const std::vector<Response>& responses, const std::vector<float>* in, uint32_t output,
              size_t t) {
    double sum = 0.0;
    for (const Response& r : responses) {
        if (r.output != output) continue;
        const float* x = in[r.input].data();
        const float* h = r.data.data();
        const long base = static_cast<long>(t) - static_cast<long>(QUANTUM) - r.first;
        const long hi = std::min<long>(static_cast<long>(r.data.size()) - 1, base);
        for (long k = 0; k <= hi; ++k)
            sum += static_cast<double>(h[k]) * x[base - k];
    }
    return sum;
}

// Worst error over output frames [from, to) relative to the RMS of the reference there.
double relative_error(const std::vector<Response>& responses, const std::vector<float>* in,
                      const std::vector<float>& out, uint32_t output, size_t from, size_t to) {
    double worst = 0.0, energy = 0.0;
    for (size_t t = from; t < to; ++t) {
        const double want = direct(responses, in, output, t);
        energy += want * want;
        worst = std::max(worst, std::fabs(want - out[t]));
    }
    const double rms = std::sqrt(energy / static_cast<double>(to - from));
    return rms > 0.0 ? worst / rms : worst;
}

// Spins until every worker has finished what it was handed, so no layer can be late.
void drain_workers(PartitionedConvolver& conv) {
    for (uint32_t l = 0; l < conv.layer_count(); ++l) {
        const ConvLayer* layer = &conv.layer(l);
        if (layer->hold.load()) continue;
        while (layer->jobs_done.load(std::memory_order_acquire) !=
               layer->jobs_posted.load(std::memory_order_acquire))
            sched_yield();
    }
}

void stop_and_clean(PartitionedConvolver& conv) {
    ASSERT_EQ(conv.stop_process(), 0);
    EXPECT_EQ(conv.state(), CONV_STOPPING);
    while (conv.check_stop() != 1)
        sched_yield();
    EXPECT_EQ(conv.state(), CONV_STOPPED);
    EXPECT_EQ(conv.cleanup(), 0);
    EXPECT_EQ(conv.state(), CONV_IDLE);
}

TEST(PartitionedConvolverTest, LayoutsFollowTheGrowthRule) {
    struct Case {
        uint32_t max_size;
        std::vector<Shape> shapes;
    };
    const Case cases[] = {
        {144000, {{64, 3}, {128, 6}, {512, 6}, {2048, 6}, {8192, 16}}},
        {192000, {{64, 3}, {128, 6}, {512, 6}, {2048, 6}, {8192, 6}, {32768, 4}}},
        {1048576, {{64, 3}, {128, 6}, {512, 6}, {2048, 6}, {8192, 6}, {32768, 31}}},
    };
    const int prios[] = {0, -1, -3, -5, -7, -9};
    for (const Case& c : cases) {
        PartitionedConvolver conv;
        ASSERT_EQ(configure_system(conv, c.max_size), 0);
        EXPECT_EQ(conv.state(), CONV_STOPPED);
        const std::vector<Shape> got = shapes_of(conv);
        ASSERT_EQ(got.size(), c.shapes.size()) << c.max_size;
        uint32_t offs = 0;
        for (size_t l = 0; l < got.size(); ++l) {
            EXPECT_EQ(got[l].partsize, c.shapes[l].partsize) << c.max_size << " layer " << l;
            EXPECT_EQ(got[l].npar, c.shapes[l].npar) << c.max_size << " layer " << l;
            EXPECT_EQ(conv.layer(l).prio, prios[l]) << c.max_size << " layer " << l;
            EXPECT_EQ(conv.layer(l).offs, offs) << c.max_size << " layer " << l;
            offs += got[l].partsize * got[l].npar;
        }
        EXPECT_EQ(conv.max_part_frames(), c.shapes.back().partsize);
        EXPECT_EQ(conv.input_ring_frames(), 2 * conv.max_part_frames());
        // A pair density of 0.5 is what 0 means for two inputs and two outputs.
        PartitionedConvolver half;
        ASSERT_EQ(half.configure(2, 2, c.max_size, 0.5f, QUANTUM, QUANTUM, LIMIT), 0);
        const std::vector<Shape> same = shapes_of(half);
        ASSERT_EQ(same.size(), got.size());
        for (size_t l = 0; l < got.size(); ++l)
            EXPECT_EQ(same[l].npar, got[l].npar);
    }
}

TEST(PartitionedConvolverTest, RefusesBadArgumentsAndWrongStates) {
    struct Bad {
        uint32_t inputs, outputs, quantum, min_part, limit;
    };
    const Bad bad[] = {
        {2, 2, 8, 64, 32768},    {2, 2, 64, 64, 65536},  {0, 2, 64, 64, 32768},  {2, 65, 64, 64, 32768},
        {2, 2, 48, 64, 32768},   {2, 2, 128, 64, 32768}, {2, 2, 16, 512, 32768}, {2, 2, 64, 64, 32},
        {2, 2, 64, 64, 3 << 10}, {2, 2, 64, 96, 32768},
    };
    PartitionedConvolver conv;
    for (const Bad& b : bad) {
        EXPECT_EQ(conv.configure(b.inputs, b.outputs, 48000, 0.0f, b.quantum, b.min_part, b.limit), -1)
            << b.inputs << " " << b.outputs << " " << b.quantum << " " << b.min_part << " " << b.limit;
        EXPECT_EQ(conv.state(), CONV_IDLE);
        EXPECT_EQ(conv.layer_count(), 0u);
    }
    EXPECT_EQ(conv.reset(), -2);
    EXPECT_EQ(conv.create_impdata(0, 0, 1, nullptr, 0, 1), -2);
    EXPECT_EQ(conv.start_process(49, SCHED_OTHER, true), -2);
    EXPECT_EQ(conv.stop_process(), -2);

    ASSERT_EQ(configure_system(conv, 144000), 0);
    EXPECT_EQ(configure_system(conv, 1048576), -2);
    EXPECT_EQ(conv.layer_count(), 5u);
    EXPECT_EQ(conv.max_part_frames(), 8192u);
    EXPECT_EQ(conv.stop_process(), -2);
    const float one = 1.0f;
    EXPECT_EQ(conv.create_impdata(2, 0, 1, &one, 0, 1), -1);
    EXPECT_EQ(conv.create_impdata(0, 2, 1, &one, 0, 1), -1);
    EXPECT_FALSE(conv.has_impdata());
    ASSERT_EQ(conv.set_synchronous(true), 0);
    ASSERT_EQ(conv.start_process(49, SCHED_OTHER, true), 0);
    EXPECT_EQ(conv.start_process(49, SCHED_OTHER, true), -2);
    EXPECT_EQ(conv.set_synchronous(false), -2);
    EXPECT_EQ(conv.create_impdata(0, 0, 1, &one, 0, 1), -2);
    EXPECT_EQ(conv.cleanup(), -2);
    stop_and_clean(conv);
    EXPECT_EQ(conv.stop_process(), -2);
}

struct AccuracyCase {
    const char* name;
    uint32_t max_size;
    bool true_stereo;
    int32_t first;       // impulse frame where the data starts
    uint32_t length;     // frames of data per pair
    size_t late_window;  // first output frame of the window where every partition contributes
};

void PrintTo(const AccuracyCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvolverAccuracyTest : public ::testing::TestWithParam<AccuracyCase> {};

// The output is the input convolved with the response, delayed by exactly one quantum.
TEST_P(ConvolverAccuracyTest, MatchesDirectConvolution) {
    const AccuracyCase& c = GetParam();
    std::vector<Response> responses;
    for (uint32_t o = 0; o < 2; ++o) {
        for (uint32_t i = 0; i < 2; ++i) {
            if (i != o && !c.true_stereo) continue;
            responses.push_back({i, o, c.first, decaying_noise(c.length, 10 * o + i + 1)});
        }
    }
    PartitionedConvolver conv;
    ASSERT_EQ(configure_system(conv, c.max_size), 0);
    for (const Response& r : responses) {
        ASSERT_EQ(conv.create_impdata(r.input, r.output, 1, r.data.data(), r.first,
                                      r.first + static_cast<int32_t>(r.data.size())),
                  0);
    }
    // Partitions that hold none of the data have no spectrum.
    for (uint32_t l = 0; l < conv.layer_count(); ++l) {
        const ConvLayer* layer = &conv.layer(l);
        for (uint32_t j = 0; j < layer->npar; ++j) {
            const int64_t begin = layer->offs + static_cast<int64_t>(j) * layer->partsize;
            const bool holds =
                begin < c.first + static_cast<int64_t>(c.length) && begin + layer->partsize > c.first;
            float** list = layer->impulse_spectra[0];
            const bool has = list != nullptr && list[j] != nullptr;
            EXPECT_EQ(has, holds) << "layer " << l << " partition " << j;
        }
    }
    ASSERT_EQ(conv.set_synchronous(true), 0);
    ASSERT_EQ(conv.start_process(0, SCHED_OTHER, true), 0);
    const size_t window = 128;
    const size_t frames = (c.late_window + window + QUANTUM - 1) / QUANTUM * QUANTUM;
    const std::vector<float> in[2] = {noise(frames, 5), noise(frames, 6)};
    const std::vector<std::vector<float>> out = run(conv, in, frames);
    for (uint32_t o = 0; o < 2; ++o) {
        EXPECT_LT(relative_error(responses, in, out[o], o, 0, 4096), 1e-5) << "output " << o << " early";
        EXPECT_LT(relative_error(responses, in, out[o], o, c.late_window, c.late_window + window), 1e-5)
            << "output " << o << " late";
    }
    stop_and_clean(conv);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ConvolverAccuracyTest,
    ::testing::Values(AccuracyCase{"short", 1000, false, 0, 1000, 4096},
                      AccuracyCase{"one_second_true_stereo", 144000, true, 0, 48000, 144064},
                      AccuracyCase{"two_seconds_starting_late", 192000, false, 3000, 93000, 192064},
                      AccuracyCase{"longest", 1048576, false, 0, 952576, 952704}),
    [](const auto& info) { return std::string(info.param.name); });

// DC and Nyquist are separate reals in the packed spectrum: a click must come out as a clean click.
TEST(PartitionedConvolverTest, ClickComesOutCleanOneQuantumLater) {
    PartitionedConvolver conv;
    ASSERT_EQ(configure_system(conv, 144000), 0);
    const float one = 1.0f;
    ASSERT_EQ(conv.create_impdata(0, 0, 1, &one, 0, 1), 0);
    ASSERT_EQ(conv.start_process(49, SCHED_OTHER, true), 0);
    const size_t frames = 8192;
    const size_t clicks[] = {1000, 3001, 5063};
    std::vector<float> in[2] = {std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t t : clicks)
        in[0][t] = 1.0f;
    const std::vector<std::vector<float>> out = run(conv, in, frames, drain_workers);
    for (size_t t = 0; t < frames; ++t) {
        const bool click = std::find(std::begin(clicks), std::end(clicks), t - QUANTUM) != std::end(clicks);
        ASSERT_NEAR(out[0][t], click ? 1.0f : 0.0f, 1e-6f) << "frame " << t;
        ASSERT_EQ(out[1][t], 0.0f) << "frame " << t;
    }
    stop_and_clean(conv);
}

// Builds a 2 s stereo convolver in the given mode; the threaded one takes its impulse data threaded too.
void build_two_seconds(PartitionedConvolver& conv, const std::vector<float>* h, bool threaded,
                       uint32_t inline_budget = CONV_INLINE_BUDGET_NS) {
    conv.set_inline_budget(inline_budget);
    ASSERT_EQ(configure_system(conv, 192000), 0);
    conv.set_threaded_impdata(threaded);
    for (uint32_t c = 0; c < 2; ++c)
        ASSERT_EQ(conv.create_impdata(c, c, 1, h[c].data(), 0, static_cast<int32_t>(h[c].size())), 0);
    if (threaded) {
        EXPECT_TRUE(conv.all_layers_running());
    }
    ASSERT_EQ(conv.set_synchronous(!threaded), 0);
    ASSERT_EQ(conv.start_process(49, SCHED_OTHER, true), 0);
    EXPECT_TRUE(conv.all_layers_running());
}

// Where a layer is computed changes no sample: every layer on a worker but the first, the split this machine
// measures, and every layer in the caller all give the synchronous output bit for bit.
TEST(PartitionedConvolverTest, ThreadedAndSynchronousOutputsAreIdentical) {
    const std::vector<float> h[2] = {decaying_noise(96000, 21), decaying_noise(96000, 22)};
    const size_t frames = 200000;  // six periods of the largest partition
    const std::vector<float> in[2] = {noise(frames, 23), noise(frames, 24)};
    PartitionedConvolver synchronous;
    build_two_seconds(synchronous, h, false);
    const auto want = run(synchronous, in, frames);
    stop_and_clean(synchronous);
    for (uint32_t budget : {0u, CONV_INLINE_BUDGET_NS, UINT32_MAX}) {
        PartitionedConvolver threaded;
        build_two_seconds(threaded, h, true, budget);
        const auto got = run(threaded, in, frames, drain_workers);
        for (int c = 0; c < 2; ++c) {
            for (size_t t = 0; t < frames; ++t)
                ASSERT_EQ(got[c][t], want[c][t]) << "budget " << budget << " channel " << c << " frame " << t;
        }
        stop_and_clean(threaded);
    }
}

// A worker held back misses its partitions: process reports the layer's bit, then the streak flag, and
// output keeps coming from every other layer; once the worker catches up the output is whole again.
TEST(PartitionedConvolverTest, HeldWorkerIsReportedLateAndRecovers) {
    const uint32_t max_size = 4096;  // layers 64x3, 128x6, 512x7
    std::vector<Response> full = {{0, 0, 0, decaying_noise(max_size, 31)},
                                  {1, 1, 0, decaying_noise(max_size, 32)}};
    PartitionedConvolver conv;
    conv.set_inline_budget(0);  // the 128-frame layer gets a worker to hold
    ASSERT_EQ(configure_system(conv, max_size), 0);
    ASSERT_EQ(conv.layer_count(), 3u);
    for (const Response& r : full)
        ASSERT_EQ(conv.create_impdata(r.input, r.output, 1, r.data.data(), 0, static_cast<int32_t>(max_size)),
                  0);
    const ConvLayer* held = &conv.layer(1);
    conv.hold_layer(1, true);
    ASSERT_EQ(conv.start_process(49, SCHED_OTHER, true), 0);

    const size_t held_calls = 40, frames = 12800;
    const std::vector<float> in[2] = {noise(frames, 33), noise(frames, 34)};
    std::vector<float> out[2] = {std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t call = 0; call * QUANTUM < frames; ++call) {
        const size_t t = call * QUANTUM;
        for (int c = 0; c < 2; ++c) {
            std::copy_n(in[c].data() + t, QUANTUM, conv.inpdata(c));
            std::copy_n(conv.outdata(c), QUANTUM, out[c].data() + t);
        }
        if (call == held_calls) {
            conv.hold_layer(1, false);
            drain_workers(conv);
        }
        const int late = conv.process();
        drain_workers(conv);
        // The layer's first partition is handed over at call 0 and due at call 2.
        int want = 0;
        if (call >= 2 && call < held_calls) want = held->late_bits | (call >= 6 ? CONV_LATE_STREAK : 0);
        ASSERT_EQ(late, want) << "call " << call;
    }
    EXPECT_EQ(held->late_bits, 2);

    // While held, the output is the response without the held layer's frames 192 .. 959.
    std::vector<Response> without = full;
    for (Response& r : without)
        std::fill(r.data.begin() + held->offs, r.data.begin() + held->offs + held->npar * held->partsize,
                  0.0f);
    const size_t held_end = held_calls * QUANTUM;
    for (uint32_t o = 0; o < 2; ++o) {
        EXPECT_GT(relative_error(full, in, out[o], o, 1024, held_end), 1e-3) << "output " << o;
        EXPECT_LT(relative_error(without, in, out[o], o, 1024, held_end), 1e-5) << "output " << o;
        EXPECT_LT(relative_error(full, in, out[o], o, frames - 2048, frames), 1e-5) << "output " << o;
    }
    stop_and_clean(conv);
}

// Workers left to run at their own pace: stopping and cleaning up while they compute (or before they have
// even started) ends them all, and the same instance then serves the next response. A short response in
// the longest layout keeps the largest partitions free of data, so no worker falls a whole ring behind.
TEST(PartitionedConvolverTest, StopsAndCleansUpWhileWorkersRun) {
    const std::vector<float> h = decaying_noise(3000, 51);
    const size_t frames = 1500 * QUANTUM;
    const std::vector<float> in[2] = {noise(frames, 52), noise(frames, 53)};
    PartitionedConvolver conv;
    int valid_bits = CONV_LATE_STREAK;
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(configure_system(conv, 1048576), 0);
        for (uint32_t l = 0; l < conv.layer_count(); ++l)
            valid_bits |= conv.layer(l).late_bits;
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(conv.create_impdata(c, c, 1, h.data(), 0, static_cast<int32_t>(h.size())), 0);
        ASSERT_EQ(conv.start_process(49, SCHED_OTHER, true), 0);
        const size_t calls = cycle == 0 ? 0 : frames / QUANTUM / cycle;
        for (size_t call = 0; call < calls; ++call) {
            for (int c = 0; c < 2; ++c)
                std::copy_n(in[c].data() + call * QUANTUM, QUANTUM, conv.inpdata(c));
            const int late = conv.process();
            ASSERT_EQ(late & ~valid_bits, 0) << "call " << call;
        }
        ASSERT_EQ(conv.cleanup(), -2);  // still running
        stop_and_clean(conv);
        EXPECT_EQ(conv.layer_count(), 0u);
        EXPECT_FALSE(conv.has_impdata());
    }
}

struct WorkerThread {
    std::string name;
    int policy;
    int rt_priority;
};

// The process's threads named "ORVO layer..", with policy and real-time priority from /proc.
std::vector<WorkerThread> layer_threads() {
    std::vector<WorkerThread> found;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return found;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(base + "/comm"), name);
        if (name.rfind("ORVO layer", 0) != 0) continue;
        std::string stat;
        std::getline(std::ifstream(base + "/stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        // Fields from the state (3rd) on: rt_priority is the 40th and policy the 41st.
        found.push_back({name, std::stoi(f.at(41 - 3)), std::stoi(f.at(40 - 3))});
    }
    closedir(dir);
    return found;
}

// A stopped worker marks itself idle just before it ends: an earlier test's may still be on its way out.
void wait_for_no_layer_threads() {
    for (int i = 0; i < 2000 && !layer_threads().empty(); ++i)
        usleep(1000);
}

TEST(PartitionedConvolverTest, WorkersAreNamedAfterTheirFallingPriorities) {
    PartitionedConvolver conv;
    conv.set_inline_budget(0);  // a worker for every layer but the first
    ASSERT_EQ(configure_system(conv, 1048576), 0);
    ASSERT_EQ(conv.start_process(49, SCHED_FIFO, true), 0);
    EXPECT_TRUE(conv.all_layers_running());
    const std::vector<WorkerThread> threads = layer_threads();
    std::set<std::string> names;
    for (const WorkerThread& w : threads) {
        names.insert(w.name);
        // Without real-time rights the workers run at normal priority; with them, at the named one.
        const int named = std::stoi(w.name.substr(10));
        if (w.policy == SCHED_FIFO) {
            EXPECT_EQ(w.rt_priority, named) << w.name;
        } else {
            EXPECT_EQ(w.policy, SCHED_OTHER) << w.name;
            EXPECT_EQ(w.rt_priority, 0) << w.name;
        }
    }
    for (const char* name : {"ORVO layer48", "ORVO layer46", "ORVO layer44", "ORVO layer42", "ORVO layer40"})
        EXPECT_EQ(names.count(name), 1u) << name;
    stop_and_clean(conv);
}

// A fixed count of inline layers (the board's budget under an instruction counter) takes the smallest
// layers after the first without measuring them, whatever the budget says.
TEST(PartitionedConvolverTest, AFixedCountOfInlineLayersIsTakenUnmeasured) {
    for (const int count : {0, 2}) {
        PartitionedConvolver conv;
        conv.set_inline_budget(0);
        conv.set_inline_layers(count);
        ASSERT_EQ(configure_system(conv, 1048576), 0);
        EXPECT_EQ(conv.inline_layer_count(), static_cast<uint32_t>(count));
        for (uint32_t l = 1; l < conv.layer_count(); ++l) {
            EXPECT_EQ(conv.layer(l).inlined, static_cast<int>(l) <= count)
                << "count " << count << " layer " << l;
            EXPECT_EQ(conv.layer(l).cost_ns, 0u);
        }
        conv.cleanup();
    }
}

// The caller computes the layers whose partitions were measured within the budget, the smallest first, and
// a worker each of the others: one thread per threaded layer, none for an inline one.
TEST(PartitionedConvolverTest, LayersWithinTheBudgetAreComputedInline) {
    struct Case {
        uint32_t budget;
        int inline_layers;  // -1: as measured
    };
    for (const Case& c : {Case{0, 0}, Case{CONV_INLINE_BUDGET_NS, -1}, Case{UINT32_MAX, 5}}) {
        PartitionedConvolver conv;
        conv.set_inline_budget(c.budget);
        ASSERT_EQ(configure_system(conv, 1048576), 0);
        const ConvLayer& first = conv.layer(0);
        EXPECT_FALSE(first.threaded || first.inlined);
        int inlined = 0;
        std::set<std::string> want;
        for (uint32_t l = 1; l < conv.layer_count(); ++l) {
            const ConvLayer& layer = conv.layer(l);
            EXPECT_NE(layer.inlined, layer.threaded) << "budget " << c.budget << " layer " << l;
            if (layer.inlined) {
                EXPECT_EQ(inlined, static_cast<int>(l) - 1) << "budget " << c.budget << ": not a prefix";
                EXPECT_GT(layer.cost_ns, 0u);
                EXPECT_LE(layer.cost_ns, c.budget);
                ++inlined;
            } else {
                want.insert("ORVO layer" + std::to_string(49 + layer.prio));
            }
        }
        if (c.inline_layers >= 0) {
            EXPECT_EQ(inlined, c.inline_layers) << "budget " << c.budget;
        }
        // The first layer left to a worker was measured over the budget, or not measured at all.
        if (c.budget > 0 && inlined + 1 < static_cast<int>(conv.layer_count())) {
            EXPECT_GT(conv.layer(inlined + 1).cost_ns, c.budget);
        }
        wait_for_no_layer_threads();
        ASSERT_EQ(conv.start_process(49, SCHED_FIFO, true), 0);
        EXPECT_TRUE(conv.all_layers_running());
        std::set<std::string> names;
        for (const WorkerThread& w : layer_threads())
            names.insert(w.name);
        EXPECT_EQ(names, want) << "budget " << c.budget;
        stop_and_clean(conv);
    }
}

// Priming with set_input_signal_slow and starting without a reset continues exactly where a convolver
// fed the same signal through process would be.
TEST(PartitionedConvolverTest, PrimedStartContinuesTheSignal) {
    const std::vector<float> h[2] = {decaying_noise(20000, 41), decaying_noise(20000, 42)};
    const size_t primed = 16384, frames = 49152;
    const std::vector<float> in[2] = {noise(frames, 43), noise(frames, 44)};
    PartitionedConvolver fed, slow;
    for (PartitionedConvolver* conv : {&fed, &slow}) {
        ASSERT_EQ(configure_system(*conv, 20000), 0);
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(conv->create_impdata(c, c, 1, h[c].data(), 0, 20000), 0);
        ASSERT_EQ(conv->set_synchronous(true), 0);
    }
    ASSERT_EQ(fed.start_process(0, SCHED_OTHER, true), 0);
    const auto want = run(fed, in, frames);

    std::vector<float> interleaved(2 * primed + 2 * 37);  // a partial last block is dropped
    for (size_t t = 0; t < primed; ++t) {
        interleaved[2 * t] = in[0][t];
        interleaved[2 * t + 1] = in[1][t];
    }
    ASSERT_EQ(slow.reset(), 0);
    ASSERT_EQ(slow.set_input_signal_slow(interleaved.data(), primed + 37), 0);
    ASSERT_EQ(slow.start_process(0, SCHED_OTHER, false), 0);
    const std::vector<float> rest[2] = {std::vector<float>(in[0].begin() + primed, in[0].end()),
                                        std::vector<float>(in[1].begin() + primed, in[1].end())};
    const auto got = run(slow, rest, frames - primed);
    for (int c = 0; c < 2; ++c) {
        for (size_t t = 0; t < frames - primed; ++t)
            ASSERT_EQ(got[c][t], want[c][primed + t]) << "channel " << c << " frame " << t;
    }
    stop_and_clean(fed);
    stop_and_clean(slow);
}

}  // namespace
