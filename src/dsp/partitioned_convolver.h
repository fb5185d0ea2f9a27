// Non-uniform partitioned FFT convolution with one quantum of latency; the partitions too large to compute
// inside the caller's period are computed by worker threads whose real-time priority falls with their size.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <atomic>

#include "dsp/real_fft.h"

enum ConvState : int { CONV_IDLE = 0, CONV_STOPPED = 1, CONV_STOPPING = 2, CONV_RUNNING = 3 };
enum LayerState : int { LAYER_IDLE = 0, LAYER_TERMINATE = 1, LAYER_RUN = 3 };

constexpr uint32_t CONV_MAX_CHANNELS = 64;
constexpr uint32_t CONV_MAX_LAYERS = 8;
constexpr uint32_t CONV_MAX_PART = 32768;
constexpr int CONV_LATE_STREAK = 0x1000000;  // added to the late bits from the fifth late cycle in a row
// A layer whose partition takes at most this long on this machine is computed by the caller instead of a
// worker: 3 % of a 64-frame period at 48 kHz. Layers above the first begin their partitions half a
// partition in, so no two of one convolver compute in the same call; four convolvers meeting
// their largest inline partitions in one period (a crossfade) take an eighth of it at most.
constexpr uint32_t CONV_INLINE_BUDGET_NS = 40000;

// Arguments of one create_impdata call, handed to a layer's worker when the impulse data is threaded.
struct ImpdataJob {
    uint32_t input;
    uint32_t output;
    int32_t step;
    const float* data;
    int32_t first;
    int32_t last;
};

// One layer of npar equal partitions of P frames covering impulse frames offs .. offs + npar * P - 1.
// Spectra are in the packed layout of real_fft.h and padded to `stride` floats; pair P stays zero.
struct ConvLayer {
    int prio = 0;           // 0 or negative, added to the convolver's abs_priority
    uint32_t offs = 0;      // first impulse frame covered
    uint32_t npar = 0;      // partitions
    uint32_t partsize = 0;  // P, a power of two
    uint32_t stride = 0;    // floats from one spectrum to the next: 2P + 2 rounded up to a cache line
    uint32_t input_count = 0;
    uint32_t output_count = 0;

    float* spectrum_rings[CONV_MAX_CHANNELS] = {};  // per input: npar spectra of past input partitions
    float* output_slots[CONV_MAX_CHANNELS] = {};    // per output: three buffers of P frames
    float*** impulse_spectra = nullptr;             // per pair (output * input_count + input): npar or null
    const float** mac_inputs = nullptr;             // input_count * npar: spectra paired for one output
    const float** mac_impulses = nullptr;

    float** input_buffers = nullptr;  // the convolver's input rings and output buffers
    float** output_buffers = nullptr;
    int late_bits = 0;  // P / quantum: which bit of process's result says this layer is late
    std::atomic<int> state{LAYER_IDLE};
    uint32_t output_size = 0;  // frames collected per convolver cycle
    uint32_t output_offset = 0;
    uint32_t input_size = 0;
    uint32_t input_offset = 0;
    uint32_t ring_index = 0;
    uint32_t slot_index = 0;  // the slot being read out; only the caller's thread moves it
    uint32_t work_slot = 0;   // the slot index of the partition being computed, on the worker's side
    int pending = 0;          // partitions handed to the worker and not yet seen finished
    bool threaded = false;    // computed by a worker while the convolver runs
    bool inlined = false;     // computed by the caller at the moment a worker would have been woken
    uint32_t cost_ns = 0;     // one partition's compute time as measured at configure; 0: not measured
    bool has_thread = false;  // a worker exists (set and cleared by the configuring thread)
    pthread_t thread{};
    sem_t wake;      // holds at most one post: the caller's side posts, the worker waits
    sem_t finished;  // holds at most one post: the worker posts, the caller's side only tries
    // Posts merge, so the partitions handed over and finished are counted; the worker drains the difference.
    std::atomic<uint32_t> jobs_posted{0};
    std::atomic<uint32_t> jobs_done{0};
    std::atomic<bool> hold{false};  // a held worker starts no partition: how a late layer is reproduced
    ImpdataJob impdata_job{};
    std::atomic<int> impdata_state{0};  // 1 while a handed-over impdata job is outstanding

    float* work = nullptr;         // 2P + 2 floats
    float* accumulator = nullptr;  // P + 1 complex values
    RealFft* fft = nullptr;        // a transform of 2P points, borrowed from the process-wide pool
};

// The chain and the slots see a convolver only through its operations: feed a quantum of input through
// inpdata, read the quantum of output through outdata, and ask its state.
class PartitionedConvolver {
  public:
    PartitionedConvolver() = default;
    ~PartitionedConvolver();
    PartitionedConvolver(const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

    int configure(uint32_t inputs, uint32_t outputs, uint32_t max_size, float pair_density,
                  uint32_t quantum_frames, uint32_t min_part_frames, uint32_t max_part_limit);
    int create_impdata(uint32_t input, uint32_t output, int32_t step, const float* data, int32_t first,
                       int32_t last);
    // Clears the input history, the spectra and the outputs, and the late count; only while stopped.
    int reset();
    int start_process(int priority, int policy, bool do_reset);
    int process();
    int stop_process();
    int check_stop();
    int cleanup();
    bool all_layers_running() const;
    int set_input_signal_slow(const float* data, uint32_t frames);
    // In synchronous mode every partition is computed in the calling thread at the moment its worker
    // would have been woken: the output equals the threaded output of a run where nothing is late.
    // Only outside CONV_RUNNING; -2 otherwise.
    int set_synchronous(bool on);
    void print() const;

    // The current quantum of one input, to be filled before process().
    float* inpdata(uint32_t channel) { return input_buffers[channel] + input_offset; }
    // The current quantum of one output, valid after process() until the next.
    const float* outdata(uint32_t channel) const { return output_buffers[channel] + output_offset; }
    int state() const { return state_; }
    bool has_impdata() const { return has_impdata_; }

    // Layers whose partition is measured at configure to take at most `ns` are computed inline, the rest by
    // workers; 0 gives every layer but a first one of one quantum a worker. Takes effect at configure.
    void set_inline_budget(uint32_t ns) { inline_budget_ns = ns; }
    // A count >= 0 computes that many layers (after a first one of one quantum) inline without measuring
    // them: the board's budget counts instructions under an emulator, whose clock would move every layer
    // to a worker. -1, the default, measures. Takes effect at configure.
    void set_inline_layers(int count) { inline_layers = count; }
    uint32_t inline_layer_count() const {
        uint32_t n = 0;
        for (uint32_t l = 0; l < layer_count_; ++l)
            n += layers[l]->inlined ? 1u : 0u;
        return n;
    }

    // 1: impulse data is computed by the layer workers ('3' service key); takes effect at the next data.
    void set_threaded_impdata(bool on) { threaded_impdata.store(on ? 1 : 0, std::memory_order_relaxed); }
    bool threaded_impdata_on() const { return threaded_impdata.load(std::memory_order_relaxed) != 0; }

    // The layout, for tests and benchmarks.
    uint32_t layer_count() const { return layer_count_; }
    const ConvLayer& layer(uint32_t index) const { return *layers[index]; }
    uint32_t max_part_frames() const { return max_part; }
    uint32_t input_ring_frames() const { return input_size; }
    // A held layer's worker starts no partition: how a late layer is reproduced in a test.
    void hold_layer(uint32_t index, bool hold) { layers[index]->hold.store(hold, std::memory_order_release); }

  private:
    void choose_inline_layers();
    int collect(ConvLayer* layer, bool caller_thread);
    void start_worker(ConvLayer* layer, int policy, int priority);
    void set_worker_priority(ConvLayer* layer, int policy);
    void create_impdata_threaded(const ImpdataJob& job);
    void release_layers();

    bool has_impdata_ = false;
    int state_ = CONV_IDLE;
    std::atomic<uint8_t> threaded_impdata{0};
    bool synchronous = false;
    uint32_t inline_budget_ns = CONV_INLINE_BUDGET_NS;
    int inline_layers = -1;
    float* input_buffers[CONV_MAX_CHANNELS] = {};   // rings of input_size frames
    float* output_buffers[CONV_MAX_CHANNELS] = {};  // min_part frames each
    uint32_t input_offset = 0;
    uint32_t output_offset = 0;
    uint32_t late_count = 0;
    uint32_t input_count = 0;
    uint32_t output_count = 0;
    uint32_t quantum = 0;
    uint32_t min_part = 0;
    uint32_t max_part = 0;
    uint32_t layer_count_ = 0;
    uint32_t input_size = 0;
    ConvLayer* layers[CONV_MAX_LAYERS] = {};
    int abs_priority = 0;
    int sched_policy = SCHED_OTHER;
};
