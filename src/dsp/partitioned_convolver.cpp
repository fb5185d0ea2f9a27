// The partitioned convolver: layout, impulse spectra, the per-quantum cycle and the layer workers.
#include "dsp/partitioned_convolver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "dsp/spectrum_mac.h"
#include "log/log.h"
#include "platform/realtime.h"

namespace {

constexpr uint32_t MIN_PART = 64;
constexpr uint32_t MIN_QUANTUM = 16;
constexpr uint32_t MAX_QUANTUM = 8192;
constexpr size_t ALIGNMENT = 64;
constexpr size_t WORKER_STACK = 64 * 1024;
constexpr int POOL_SIZES = 10;  // transforms of 128 .. 65536 points
constexpr int POOL_DEPTH = 32;

// Transforms outlive convolvers: planning a size costs up to a second and a half the first time, so each
// one made is kept here for the next configure. Slots are swapped lock-free; the pool never blocks.
std::atomic<RealFft*> fft_pool[POOL_SIZES][POOL_DEPTH];

int pool_index(uint32_t partsize) {
    return __builtin_ctz(partsize) + 1 - 7;
}

RealFft* fft_take(uint32_t partsize) {
    for (auto& slot : fft_pool[pool_index(partsize)]) {
        RealFft* fft = slot.exchange(nullptr, std::memory_order_acquire);
        if (!fft) continue;
        if (fft->backend == real_fft_default_backend()) return fft;
        // Made before the default changed (av_tx at a first start, until FFTW's plans are measured).
        real_fft_free(fft);
        delete fft;
    }
    auto* fft = new RealFft{};
    if (real_fft_init(fft, static_cast<int>(2 * partsize)) != 0) {
        delete fft;
        return nullptr;
    }
    return fft;
}

void fft_give(RealFft* fft) {
    if (!fft) return;
    for (auto& slot : fft_pool[pool_index(static_cast<uint32_t>(fft->size / 2))]) {
        RealFft* empty = nullptr;
        if (slot.compare_exchange_strong(empty, fft, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
    real_fft_free(fft);
    delete fft;
}

bool power_of_two(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

float* alloc_floats(size_t count) {
    const size_t bytes = (sizeof(float) * count + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
    auto* p = static_cast<float*>(aligned_alloc(ALIGNMENT, bytes));
    if (p) memset(p, 0, bytes);
    return p;
}

// A signal holds at most one post. Each signal has one posting thread at a time, so a post that sees
// the signal already set merges into it.
void signal_post(sem_t* signal) {
    int value = 0;
    sem_getvalue(signal, &value);
    if (value == 0) sem_post(signal);
}

void signal_wait(sem_t* signal) {
    while (sem_wait(signal) != 0 && errno == EINTR) {
    }
}

void signal_clear(sem_t* signal) {
    while (sem_trywait(signal) == 0) {
    }
}

uint32_t ceil_div(uint64_t a, uint64_t b) {
    return static_cast<uint32_t>((a + b - 1) / b);
}

struct LayerShape {
    int prio;
    uint32_t offs;
    uint32_t npar;
    uint32_t partsize;
};

// The growth rule: partitions stay small where latency needs them and grow, in steps of one or two
// doublings, once another small partition would cost more multiplies than the larger transform saves.
int plan_layers(uint32_t inputs, uint32_t outputs, uint32_t max_size, float pair_density, uint32_t quantum,
                uint32_t min_part, uint32_t limit, LayerShape* shapes) {
    if (pair_density <= 0.0f) pair_density = 1.0f / static_cast<float>(std::min(inputs, outputs));
    if (pair_density > 1.0f) pair_density = 1.0f;
    const float cfft = 5.0f * static_cast<float>(inputs + outputs);
    const float cmac = static_cast<float>(inputs * outputs) * pair_density;
    uint32_t step = 2, shift = 1, nmin = 2;
    if (4.0f * cmac > cfft) {
        step = 1;
    } else if (((limit / min_part) & 0xaaaa) == 0) {
        shift = 2;
        nmin = 6;
    }
    uint32_t size = quantum;
    int prio = 0;
    if (min_part == quantum) {
        nmin += 1;
    } else {
        while (size < min_part) {
            size *= 2;
            prio -= 1;
        }
    }
    int count = 0;
    uint64_t offs = 0;
    while (offs < max_size) {
        uint32_t npar = ceil_div(max_size - offs, size);
        if (size < limit && npar > nmin) {
            uint32_t d = npar - nmin;
            d = d - ceil_div(d, 1u << shift);
            if (static_cast<float>(d) * cmac > cfft) npar = nmin;
        }
        if (count == static_cast<int>(CONV_MAX_LAYERS)) return -1;
        shapes[count++] = {prio, static_cast<uint32_t>(offs), npar, size};
        offs += static_cast<uint64_t>(size) * npar;
        if (offs < max_size) {
            prio -= static_cast<int>(shift);
            size <<= shift;
            shift = step;
            nmin = step == 1 ? 2 : 6;
        }
    }
    return count;
}

void free_layer(ConvLayer* layer) {
    if (layer->impulse_spectra) {
        for (uint32_t p = 0; p < layer->input_count * layer->output_count; ++p) {
            if (!layer->impulse_spectra[p]) continue;
            for (uint32_t j = 0; j < layer->npar; ++j)
                free(layer->impulse_spectra[p][j]);
            free(layer->impulse_spectra[p]);
        }
        free(layer->impulse_spectra);
    }
    for (uint32_t i = 0; i < CONV_MAX_CHANNELS; ++i) {
        free(layer->spectrum_rings[i]);
        free(layer->output_slots[i]);
    }
    free(layer->mac_inputs);
    free(layer->mac_impulses);
    free(layer->work);
    free(layer->accumulator);
    fft_give(layer->fft);
    sem_destroy(&layer->wake);
    sem_destroy(&layer->finished);
    delete layer;
}

ConvLayer* make_layer(const LayerShape& shape, uint32_t inputs, uint32_t outputs) {
    auto* layer = new ConvLayer{};
    layer->prio = shape.prio;
    layer->offs = shape.offs;
    layer->npar = shape.npar;
    layer->partsize = shape.partsize;
    layer->stride = (2 * shape.partsize + 2 + 15) / 16 * 16;
    layer->input_count = inputs;
    layer->output_count = outputs;
    sem_init(&layer->wake, 0, 0);
    sem_init(&layer->finished, 0, 0);
    const uint32_t p = shape.partsize;
    bool ok = true;
    layer->impulse_spectra = static_cast<float***>(calloc(inputs * outputs, sizeof(float**)));
    layer->mac_inputs = static_cast<const float**>(calloc(inputs * shape.npar, sizeof(float*)));
    layer->mac_impulses = static_cast<const float**>(calloc(inputs * shape.npar, sizeof(float*)));
    layer->work = alloc_floats(2 * p + 2);
    layer->accumulator = alloc_floats(2 * p + 2);
    ok = layer->impulse_spectra && layer->mac_inputs && layer->mac_impulses && layer->work &&
         layer->accumulator;
    for (uint32_t i = 0; ok && i < inputs; ++i) {
        layer->spectrum_rings[i] = alloc_floats(static_cast<size_t>(layer->stride) * shape.npar);
        ok = layer->spectrum_rings[i] != nullptr;
    }
    for (uint32_t o = 0; ok && o < outputs; ++o) {
        layer->output_slots[o] = alloc_floats(3 * static_cast<size_t>(p));
        ok = layer->output_slots[o] != nullptr;
    }
    if (ok) layer->fft = fft_take(p);
    if (!ok || !layer->fft) {
        free_layer(layer);
        return nullptr;
    }
    return layer;
}

// Adds one create_impdata call's share of the response to one layer. A partition's first data is
// transformed straight into its own new buffer; later data for the same partition is transformed into the
// accumulator and added.
void layer_impdata(ConvLayer* layer, const ImpdataJob& job) {
    const int64_t n = static_cast<int64_t>(job.last) - job.first;
    const int64_t p = layer->partsize;
    int64_t a = static_cast<int64_t>(layer->offs) - job.first;
    if (a >= n || a + static_cast<int64_t>(layer->npar) * p <= 0) return;
    const uint32_t pair = job.output * layer->input_count + job.input;
    float**& list = layer->impulse_spectra[pair];
    if (!list) list = static_cast<float**>(calloc(layer->npar, sizeof(float*)));
    bool missing = list == nullptr || job.data == nullptr;
    // The inverse transform returns 2P times the signal; the response carries the 1 / 2P.
    const float scale = 0.5f / static_cast<float>(p);
    for (uint32_t k = 0; list && !missing && k < layer->npar; ++k, a += p) {
        const int64_t lo = std::max<int64_t>(a, 0);
        const int64_t hi = std::min<int64_t>(a + p, n);
        if (lo >= hi) continue;
        const bool fresh = list[k] == nullptr;
        if (fresh) list[k] = alloc_floats(layer->stride);
        if (!list[k]) {
            missing = true;
            break;
        }
        float* work = layer->work;
        memset(work, 0, sizeof(float) * 2 * p);
        for (int64_t j = lo; j < hi; ++j)
            work[j - a] = job.data[j * job.step] * scale;
        // Stopped layers only get here, so the accumulator is free.
        float* spectrum = fresh ? list[k] : layer->accumulator;
        real_fft_forward_full(layer->fft, work, spectrum);
        if (fresh) continue;
        float* entry = list[k];
        for (int64_t f = 0; f < 2 * p + 2; ++f)
            entry[f] += spectrum[f];
    }
    if (missing) debug_log(LOG_INFO, "no data or response fft alloc failure!");
}

// One partition period: the newest P input frames become the ring's newest spectrum, every output's
// products are summed over the ring and the impulse spectra, and the result goes into the slots
// `slot` + 1 (added: the head of this partition's output) and `slot` + 2 (copied: its tail).
void compute_partition(ConvLayer* layer, uint32_t slot) {
    const uint32_t p = layer->partsize;
    const uint32_t first = std::min(p, layer->input_size - layer->input_offset);
    for (uint32_t i = 0; i < layer->input_count; ++i) {
        float* spectrum = layer->spectrum_rings[i] + static_cast<size_t>(layer->ring_index) * layer->stride;
        const float* in = layer->input_buffers[i];
        float* work = layer->work;
        memcpy(work, in + layer->input_offset, sizeof(float) * first);
        memcpy(work + first, in, sizeof(float) * (p - first));
        memset(work + p, 0, sizeof(float) * p);
        real_fft_forward_full(layer->fft, work, spectrum);
    }
    layer->input_offset += p;
    if (layer->input_offset >= layer->input_size) layer->input_offset -= layer->input_size;

    const uint32_t s1 = (slot + 1) % 3;
    const uint32_t s2 = (slot + 2) % 3;
    for (uint32_t o = 0; o < layer->output_count; ++o) {
        uint32_t count = 0;
        for (uint32_t i = 0; i < layer->input_count; ++i) {
            float** list = layer->impulse_spectra[o * layer->input_count + i];
            if (!list) continue;
            uint32_t r = layer->ring_index;
            for (uint32_t j = 0; j < layer->npar; ++j) {
                if (list[j]) {
                    layer->mac_inputs[count] =
                        layer->spectrum_rings[i] + static_cast<size_t>(r) * layer->stride;
                    layer->mac_impulses[count] = list[j];
                    ++count;
                }
                r = r == 0 ? layer->npar - 1 : r - 1;
            }
        }
        float* acc = layer->accumulator;
        float* out = layer->work;
        spectrum_mac(acc, layer->mac_inputs, layer->mac_impulses, count, p);
        real_fft_inverse_full(layer->fft, acc, out);
        float* head = layer->output_slots[o] + static_cast<size_t>(s1) * p;
        float* tail = layer->output_slots[o] + static_cast<size_t>(s2) * p;
        for (uint32_t f = 0; f < p; ++f)
            head[f] += out[f];
        memcpy(tail, out + p, sizeof(float) * p);
    }
    layer->ring_index = layer->ring_index + 1 == layer->npar ? 0 : layer->ring_index + 1;
}

void sleep_ms(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// The worker of one layer. It drains every partition handed over, in order, so a merged wake loses
// nothing; stores to the layer after it marks itself idle would race with cleanup, so that is last.
void* layer_thread(void* arg) {
    auto* layer = static_cast<ConvLayer*>(arg);
    // A partition due in time must never wait for the log: its lines go through the real-time ring.
    debug_log_realtime_thread(true);
    for (;;) {
        signal_wait(&layer->wake);
        const int state = layer->state.load(std::memory_order_acquire);
        if (state == LAYER_TERMINATE) {
            signal_post(&layer->finished);
            layer->state.store(LAYER_IDLE, std::memory_order_release);
            return nullptr;
        }
        if (layer->impdata_state.load(std::memory_order_acquire) == 1) {
            layer_impdata(layer, layer->impdata_job);
            layer->impdata_state.store(0, std::memory_order_release);
        }
        if (state == LAYER_RUN) {
            uint32_t done = layer->jobs_done.load(std::memory_order_relaxed);
            while (done != layer->jobs_posted.load(std::memory_order_acquire)) {
                while (layer->hold.load(std::memory_order_acquire))
                    sleep_ms(1);
                if (layer->state.load(std::memory_order_acquire) != LAYER_RUN) break;
                layer->work_slot = layer->work_slot + 1 == 3 ? 0 : layer->work_slot + 1;
                compute_partition(layer, layer->work_slot);
                layer->jobs_done.store(++done, std::memory_order_release);
            }
        } else if (state != LAYER_IDLE) {
            debug_log(LOG_WARN, "unhandled state [%d]\n", state);
        }
        signal_post(&layer->finished);
    }
}

// One partition of a layer with every pair holding data, on this thread's CPU clock (time spent
// preempted is not the layer's): the median of five after one that warms the caches and the transform.
// The ring's own spectra stand in for impulse spectra, since only the amount of work matters; the layer is
// left as it was made.
uint32_t measure_partition(ConvLayer* layer) {
    const uint32_t pairs = layer->input_count * layer->output_count;
    bool ok = true;
    for (uint32_t pair = 0; ok && pair < pairs; ++pair) {
        float** list = static_cast<float**>(calloc(layer->npar, sizeof(float*)));
        ok = list != nullptr;
        for (uint32_t j = 0; ok && j < layer->npar; ++j)
            list[j] =
                layer->spectrum_rings[pair % layer->input_count] + static_cast<size_t>(j) * layer->stride;
        layer->impulse_spectra[pair] = list;
    }
    constexpr int RUNS = 5;
    uint64_t ns[RUNS] = {};
    for (int run = -1; ok && run < RUNS; ++run) {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        compute_partition(layer, 0);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        if (run >= 0)
            ns[run] = static_cast<uint64_t>(t1.tv_sec - t0.tv_sec) * 1000000000u +
                      static_cast<uint64_t>(t1.tv_nsec) - static_cast<uint64_t>(t0.tv_nsec);
    }
    for (uint32_t pair = 0; pair < pairs; ++pair) {
        free(layer->impulse_spectra[pair]);
        layer->impulse_spectra[pair] = nullptr;
    }
    for (uint32_t i = 0; i < layer->input_count; ++i)
        memset(layer->spectrum_rings[i], 0, sizeof(float) * layer->stride * layer->npar);
    for (uint32_t o = 0; o < layer->output_count; ++o)
        memset(layer->output_slots[o], 0, sizeof(float) * 3 * layer->partsize);
    layer->ring_index = 0;
    if (!ok) return UINT32_MAX;  // no memory to measure with: the layer gets a worker
    std::sort(ns, ns + RUNS);
    return static_cast<uint32_t>(std::min<uint64_t>(ns[RUNS / 2], UINT32_MAX));
}

// Partitions larger than the smallest begin their periods half a partition in: each input block then
// ends on a cycle boundary, and its output is due one whole period later.
void reset_positions(ConvLayer* layer, uint32_t min_part) {
    const uint32_t p = layer->partsize;
    layer->output_size = min_part;
    layer->output_offset = p == min_part ? 0 : p / 2;
    layer->input_offset = p == min_part ? 0 : layer->input_size - p / 2;
    layer->ring_index = 0;
    layer->slot_index = 0;
    layer->pending = 0;
}

int clamp_priority(int policy, int priority) {
    return std::clamp(priority, sched_get_priority_min(policy), sched_get_priority_max(policy));
}

void name_worker(ConvLayer* layer, int priority) {
    char name[16];
    snprintf(name, sizeof name, "ORVO layer%d", priority);
    pthread_setname_np(layer->thread, name);
}

}  // namespace

PartitionedConvolver::~PartitionedConvolver() {
    if (state_ == CONV_RUNNING) stop_process();
    cleanup();
}

int PartitionedConvolver::configure(uint32_t inputs, uint32_t outputs, uint32_t max_size, float pair_density,
                                    uint32_t quantum_frames, uint32_t min_part_frames,
                                    uint32_t max_part_limit) {
    if (state_ != CONV_IDLE) return -2;
    if (inputs < 1 || inputs > CONV_MAX_CHANNELS || outputs < 1 || outputs > CONV_MAX_CHANNELS) return -1;
    if (!power_of_two(quantum_frames) || quantum_frames < MIN_QUANTUM || quantum_frames > MAX_QUANTUM)
        return -1;
    if (!power_of_two(min_part_frames) || min_part_frames < MIN_PART || min_part_frames < quantum_frames ||
        min_part_frames > 16 * quantum_frames)
        return -1;
    if (!power_of_two(max_part_limit) || max_part_limit < min_part_frames || max_part_limit > CONV_MAX_PART)
        return -1;
    LayerShape shapes[CONV_MAX_LAYERS];
    const int count = plan_layers(inputs, outputs, max_size, pair_density, quantum_frames, min_part_frames,
                                  max_part_limit, shapes);
    if (count < 0) return -1;
    release_layers();

    input_count = inputs;
    output_count = outputs;
    quantum = quantum_frames;
    min_part = min_part_frames;
    max_part = count > 0 ? shapes[count - 1].partsize : min_part_frames;
    input_size = 2 * max_part;
    for (int l = 0; l < count; ++l) {
        layers[l] = make_layer(shapes[l], inputs, outputs);
        if (!layers[l]) return -1;
        layer_count_ = static_cast<uint32_t>(l) + 1;
    }
    late_count = 0;
    for (uint32_t i = 0; i < inputs; ++i) {
        input_buffers[i] = alloc_floats(input_size);
        if (!input_buffers[i]) return -1;
    }
    for (uint32_t o = 0; o < outputs; ++o) {
        output_buffers[o] = alloc_floats(min_part);
        if (!output_buffers[o]) return -1;
    }
    for (uint32_t l = 0; l < layer_count_; ++l) {
        ConvLayer* layer = layers[l];
        layer->input_buffers = input_buffers;
        layer->output_buffers = output_buffers;
        layer->input_size = input_size;
        reset_positions(layer, min_part);
        layer->late_bits = static_cast<int>(layer->partsize / quantum);
    }
    choose_inline_layers();
    state_ = CONV_STOPPED;
    return 0;
}

// A hand-off costs each partition two context switches (on two cores, a wake-up across them) and a layer
// of small partitions computes in a few microseconds, so the small layers are computed by the caller.
// Layers cost more the larger they are: the inline ones are the first, up to the first that exceeds the
// budget. A first layer of one quantum is always the caller's, read in the very call that computes it.
void PartitionedConvolver::choose_inline_layers() {
    uint32_t l = 0;
    if (layer_count_ > 0 && layers[0]->partsize == quantum) {
        layers[0]->threaded = false;
        layers[0]->inlined = false;
        l = 1;
    }
    bool fits = inline_budget_ns > 0;
    const uint32_t first = l;
    for (; l < layer_count_; ++l) {
        ConvLayer* layer = layers[l];
        layer->cost_ns = 0;
        if (inline_layers >= 0) {
            fits = l - first < static_cast<uint32_t>(inline_layers);
        } else if (fits) {
            layer->cost_ns = measure_partition(layer);
            fits = layer->cost_ns <= inline_budget_ns;
        }
        layer->inlined = fits;
        layer->threaded = !fits;
    }
}

int PartitionedConvolver::create_impdata(uint32_t input, uint32_t output, int32_t step, const float* data,
                                         int32_t first, int32_t last) {
    // Running workers read the spectra, so data is only added to a stopped instance.
    if (state_ != CONV_STOPPED) return -2;
    if (input >= input_count || output >= output_count) return -1;
    const ImpdataJob job{input, output, step, data, first, last};
    if (threaded_impdata.load(std::memory_order_relaxed) == 1) {
        create_impdata_threaded(job);
    } else {
        for (uint32_t l = 0; l < layer_count_; ++l)
            layer_impdata(layers[l], job);
    }
    has_impdata_ = true;
    return 0;
}

// Each threaded layer's worker computes its own spectra while this thread does the others; the workers
// then stay, at their running priority, for start_process.
void PartitionedConvolver::create_impdata_threaded(const ImpdataJob& job) {
    for (uint32_t l = 0; l < layer_count_; ++l) {
        ConvLayer* layer = layers[l];
        if (!layer->threaded) continue;
        if (!layer->has_thread) start_worker(layer, SCHED_OTHER, 0);
        layer->impdata_job = job;
        layer->impdata_state.store(1, std::memory_order_release);
        signal_post(&layer->wake);
    }
    for (uint32_t l = 0; l < layer_count_; ++l) {
        if (!layers[l]->threaded) layer_impdata(layers[l], job);
    }
    for (uint32_t l = 0; l < layer_count_; ++l) {
        ConvLayer* layer = layers[l];
        if (!layer->threaded) continue;
        while (layer->impdata_state.load(std::memory_order_acquire) != 0)
            sleep_ms(1);
        set_worker_priority(layer, SCHED_FIFO);
        layer->state.store(LAYER_RUN, std::memory_order_release);
    }
}

int PartitionedConvolver::reset() {
    if (state_ != CONV_STOPPED) return -2;
    input_offset = 0;
    output_offset = 0;
    late_count = 0;
    for (uint32_t i = 0; i < input_count; ++i)
        memset(input_buffers[i], 0, sizeof(float) * input_size);
    for (uint32_t o = 0; o < output_count; ++o)
        memset(output_buffers[o], 0, sizeof(float) * min_part);
    for (uint32_t l = 0; l < layer_count_; ++l) {
        ConvLayer* layer = layers[l];
        const uint32_t p = layer->partsize;
        for (uint32_t i = 0; i < input_count; ++i)
            memset(layer->spectrum_rings[i], 0, sizeof(float) * layer->stride * layer->npar);
        for (uint32_t o = 0; o < output_count; ++o)
            memset(layer->output_slots[o], 0, sizeof(float) * 3 * p);
        reset_positions(layer, min_part);
        // Workers are asleep or absent here; the signals are emptied rather than re-created under them.
        signal_clear(&layer->wake);
        signal_clear(&layer->finished);
    }
    return 0;
}

int PartitionedConvolver::start_process(int priority, int policy, bool do_reset) {
    if (state_ != CONV_STOPPED) return -2;
    abs_priority = priority;
    sched_policy = policy;
    if (do_reset) {
        late_count = 0;
        input_offset = 0;
        output_offset = 0;
        if (reset() != 0) return -2;
    }
    for (uint32_t l = 0; l < layer_count_; ++l) {
        ConvLayer* layer = layers[l];
        if (!layer->threaded) continue;
        layer->pending = 0;
        layer->work_slot = layer->slot_index;
        layer->jobs_posted.store(0, std::memory_order_relaxed);
        layer->jobs_done.store(0, std::memory_order_relaxed);
        if (layer->has_thread) {
            set_worker_priority(layer, policy);
            layer->state.store(LAYER_RUN, std::memory_order_release);
        } else if (synchronous) {
            layer->state.store(LAYER_RUN, std::memory_order_release);
        } else {
            layer->state.store(LAYER_RUN, std::memory_order_release);
            start_worker(layer, policy, clamp_priority(policy, priority + layer->prio));
        }
    }
    state_ = CONV_RUNNING;
    return 0;
}

void PartitionedConvolver::start_worker(ConvLayer* layer, int policy, int priority) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    pthread_attr_setstacksize(&attr, WORKER_STACK);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, policy);
    sched_param param{};
    param.sched_priority = priority;
    pthread_attr_setschedparam(&attr, &param);
    int err = pthread_create(&layer->thread, &attr, layer_thread, layer);
    if (err == EPERM) {
        realtime_refused("pthread_create with real-time scheduling failed for a convolver layer");
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        err = pthread_create(&layer->thread, &attr, layer_thread, layer);
    }
    pthread_attr_destroy(&attr);
    if (err != 0) debug_log(LOG_FATAL, "pthread_create(layer) failed [%d] [%s]", err, strerror(err));
    layer->has_thread = true;
    name_worker(layer, priority);
}

// A worker made for threaded impulse data gets its running priority (and the name showing it) here.
void PartitionedConvolver::set_worker_priority(ConvLayer* layer, int policy) {
    sched_param param{};
    param.sched_priority = clamp_priority(policy, abs_priority + layer->prio);
    const int err = pthread_setschedparam(layer->thread, policy, &param);
    if (err != 0) {
        char message[128];
        snprintf(message, sizeof message, "pthread_setschedparam(layer) failed [%d] [%s]", err,
                 strerror(err));
        realtime_refused(message);
    }
    name_worker(layer, param.sched_priority);
}

int PartitionedConvolver::process() {
    input_offset += quantum;
    if (input_offset == input_size) input_offset = 0;
    output_offset += quantum;
    if (output_offset != min_part) return 0;
    output_offset = 0;
    for (uint32_t o = 0; o < output_count; ++o)
        memset(output_buffers[o], 0, sizeof(float) * min_part);
    // Workers take partitions only while running; otherwise (and in synchronous mode) this thread does.
    const bool caller_thread = state_ != CONV_RUNNING || synchronous;
    int late = 0;
    for (uint32_t l = 0; l < layer_count_; ++l)
        late |= collect(layers[l], caller_thread);
    if (late != 0) {
        late_count += 1;
        if (late_count > 4) late |= CONV_LATE_STREAK;
        return late;
    }
    late_count = 0;
    return 0;
}

int PartitionedConvolver::collect(ConvLayer* layer, bool caller_thread) {
    layer->output_offset += layer->output_size;
    const bool worker = layer->threaded && !caller_thread;
    if (layer->output_offset == layer->partsize) {
        layer->output_offset = 0;
        if (!layer->threaded && !layer->inlined) {
            compute_partition(layer, layer->slot_index);
            layer->slot_index = layer->slot_index + 1 == 3 ? 0 : layer->slot_index + 1;
        } else if (layer->inlined || caller_thread) {
            layer->slot_index = layer->slot_index + 1 == 3 ? 0 : layer->slot_index + 1;
            compute_partition(layer, layer->slot_index);
        } else {
            if (layer->pending > 0) {
                sem_trywait(&layer->finished);
                layer->pending = static_cast<int>(layer->jobs_posted.load(std::memory_order_relaxed) -
                                                  layer->jobs_done.load(std::memory_order_acquire));
            }
            layer->slot_index = layer->slot_index + 1 == 3 ? 0 : layer->slot_index + 1;
            layer->jobs_posted.fetch_add(1, std::memory_order_release);
            signal_post(&layer->wake);
            layer->pending += 1;
        }
    } else if (worker && layer->pending >= 2) {
        layer->pending = static_cast<int>(layer->jobs_posted.load(std::memory_order_relaxed) -
                                          layer->jobs_done.load(std::memory_order_acquire));
    }
    // The slot read now is written by the partition handed over one period ago. While that one is
    // unfinished the worker may be writing it, so a late layer is left out until it catches up.
    if (worker && layer->pending >= 2) return layer->late_bits;
    const size_t at = static_cast<size_t>(layer->slot_index) * layer->partsize + layer->output_offset;
    for (uint32_t o = 0; o < output_count; ++o) {
        const float* from = layer->output_slots[o] + at;
        float* to = output_buffers[o];
        for (uint32_t f = 0; f < layer->output_size; ++f)
            to[f] += from[f];
    }
    return 0;
}

int PartitionedConvolver::stop_process() {
    if (state_ != CONV_RUNNING) return -2;
    for (uint32_t l = 0; l < layer_count_; ++l) {
        ConvLayer* layer = layers[l];
        if (!layer->threaded || layer->state.load(std::memory_order_acquire) == LAYER_IDLE) continue;
        if (!layer->has_thread) {
            layer->state.store(LAYER_IDLE, std::memory_order_release);
            continue;
        }
        layer->state.store(LAYER_TERMINATE, std::memory_order_release);
        layer->hold.store(false, std::memory_order_release);
        signal_post(&layer->wake);
    }
    state_ = CONV_STOPPING;
    return 0;
}

int PartitionedConvolver::check_stop() {
    if (state_ == CONV_RUNNING) return 0;
    for (uint32_t l = 0; l < layer_count_; ++l) {
        if (layers[l]->state.load(std::memory_order_acquire) != LAYER_IDLE) return 0;
    }
    for (uint32_t l = 0; l < layer_count_; ++l)
        layers[l]->has_thread = false;
    if (state_ == CONV_STOPPING) state_ = CONV_STOPPED;
    return 1;
}

int PartitionedConvolver::cleanup() {
    if (state_ == CONV_RUNNING) return -2;
    // Workers left waiting by threaded impulse data are ended here; a stopped run's are already ending.
    for (uint32_t l = 0; l < layer_count_; ++l) {
        ConvLayer* layer = layers[l];
        if (layer->has_thread && layer->state.load(std::memory_order_acquire) == LAYER_RUN) {
            layer->state.store(LAYER_TERMINATE, std::memory_order_release);
            signal_post(&layer->wake);
        }
    }
    while (check_stop() != 1)
        sleep_ms(10);
    release_layers();
    state_ = CONV_IDLE;
    input_offset = 0;
    output_offset = 0;
    late_count = 0;
    has_impdata_ = false;
    return 0;
}

void PartitionedConvolver::release_layers() {
    for (uint32_t i = 0; i < CONV_MAX_CHANNELS; ++i) {
        free(input_buffers[i]);
        free(output_buffers[i]);
        input_buffers[i] = nullptr;
        output_buffers[i] = nullptr;
    }
    for (uint32_t l = 0; l < CONV_MAX_LAYERS; ++l) {
        if (layers[l]) free_layer(layers[l]);
        layers[l] = nullptr;
    }
    layer_count_ = 0;
}

bool PartitionedConvolver::all_layers_running() const {
    for (uint32_t l = 0; l < layer_count_; ++l) {
        if (layers[l]->threaded && layers[l]->state.load(std::memory_order_acquire) != LAYER_RUN)
            return false;
    }
    return true;
}

int PartitionedConvolver::set_input_signal_slow(const float* data, uint32_t frames) {
    if (state_ != CONV_STOPPED) return -2;
    if (!data) return -1;
    late_count = 0;
    input_offset = 0;
    output_offset = 0;
    for (uint32_t block = 0; block + quantum <= frames; block += quantum) {
        for (uint32_t f = 0; f < quantum; ++f) {
            for (uint32_t i = 0; i < input_count; ++i)
                input_buffers[i][input_offset + f] = data[(block + f) * input_count + i];
        }
        if (process() != 0) debug_log(LOG_INFO, "set_input_signal_slow() : URGH");
    }
    return 0;
}

int PartitionedConvolver::set_synchronous(bool on) {
    if (state_ == CONV_RUNNING || state_ == CONV_STOPPING) return -2;
    synchronous = on;
    return 0;
}

void PartitionedConvolver::print() const {
    for (uint32_t l = 0; l < layer_count_; ++l) {
        const ConvLayer* layer = layers[l];
        debug_log(LOG_INFO, "prio [%4d] offs [%6d] partsize [%5d] npar [%3d]", layer->prio,
                  static_cast<int>(layer->offs), static_cast<int>(layer->partsize),
                  static_cast<int>(layer->npar));
    }
}
