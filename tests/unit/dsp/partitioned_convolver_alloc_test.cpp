// The convolver's per-quantum path allocates nothing and locks no mutex, in any of its threads. Counting
// runs only while this file's flag is set. Under a sanitizer its allocator reports every allocation
// through a hook; otherwise the allocation functions are interposed for the whole test binary and
// forward to libc's. pthread_mutex_lock is interposed in every build and forwards to the next definition.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "dsp/partitioned_convolver.h"

// These run inside the allocator, or before a sanitizer's runtime is set up: they are not instrumented
// and use plain atomic builtins.
#define UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

namespace {

bool counting = false;
long allocations = 0;
long mutex_locks = 0;

thread_local bool resolving = false;  // set while dlsym runs: it may allocate

template <typename Fn>
UNINSTRUMENTED Fn next_definition(Fn* cache, const char* name) {
    Fn fn = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
    if (!fn) {
        resolving = true;
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        resolving = false;
        __atomic_store_n(cache, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

UNINSTRUMENTED void note_allocation() {
    if (__atomic_load_n(&counting, __ATOMIC_RELAXED)) __atomic_fetch_add(&allocations, 1, __ATOMIC_RELAXED);
}

int (*real_mutex_lock)(pthread_mutex_t*) = nullptr;

}  // namespace

extern "C" UNINSTRUMENTED int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (__atomic_load_n(&counting, __ATOMIC_RELAXED)) __atomic_fetch_add(&mutex_locks, 1, __ATOMIC_RELAXED);
    return next_definition(&real_mutex_lock, "pthread_mutex_lock")(mutex);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

UNINSTRUMENTED void on_malloc(const volatile void*, size_t) {
    note_allocation();
}

UNINSTRUMENTED void on_free(const volatile void*) {}

[[maybe_unused]] const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

}  // namespace

#else

namespace {

// dlsym may allocate before the real functions are known; those few blocks come from here.
alignas(64) char arena[16384];
size_t arena_used = 0;

UNINSTRUMENTED bool in_arena(const void* p) {
    return p >= arena && p < arena + sizeof arena;
}

UNINSTRUMENTED void* arena_alloc(size_t n) {
    const size_t at = __atomic_fetch_add(&arena_used, (n + 63) & ~size_t{63}, __ATOMIC_RELAXED);
    if (at + n > sizeof arena) abort();
    return arena + at;
}

void* (*real_malloc)(size_t) = nullptr;
void* (*real_calloc)(size_t, size_t) = nullptr;
void* (*real_realloc)(void*, size_t) = nullptr;
void (*real_free)(void*) = nullptr;
void* (*real_aligned_alloc)(size_t, size_t) = nullptr;
int (*real_posix_memalign)(void**, size_t, size_t) = nullptr;

}  // namespace

// operator new reaches these through libstdc++'s malloc call.
extern "C" {

UNINSTRUMENTED void* malloc(size_t n) {
    if (resolving) return arena_alloc(n);
    note_allocation();
    return next_definition(&real_malloc, "malloc")(n);
}

UNINSTRUMENTED void* calloc(size_t count, size_t n) {
    if (resolving) return arena_alloc(count * n);
    note_allocation();
    return next_definition(&real_calloc, "calloc")(count, n);
}

UNINSTRUMENTED void* realloc(void* p, size_t n) {
    note_allocation();
    if (in_arena(p)) {
        void* q = malloc(n);
        if (q) memcpy(q, p, std::min(n, static_cast<size_t>(arena + sizeof arena - static_cast<char*>(p))));
        return q;
    }
    return next_definition(&real_realloc, "realloc")(p, n);
}

UNINSTRUMENTED void free(void* p) {
    if (!p || in_arena(p) || resolving) return;
    next_definition(&real_free, "free")(p);
}

UNINSTRUMENTED void* aligned_alloc(size_t alignment, size_t n) {
    note_allocation();
    return next_definition(&real_aligned_alloc, "aligned_alloc")(alignment, n);
}

UNINSTRUMENTED int posix_memalign(void** p, size_t alignment, size_t n) {
    note_allocation();
    return next_definition(&real_posix_memalign, "posix_memalign")(p, alignment, n);
}

}  // extern "C"

#endif

namespace {

constexpr uint32_t QUANTUM = 64;

// Kept out of line so the compiler cannot drop the allocations the counter is checked against.
__attribute__((noinline)) void allocate_and_lock() {
    std::vector<int>* v = new std::vector<int>(100);
    asm volatile("" : : "r"(v) : "memory");
    delete v;
    void* p = malloc(24);
    asm volatile("" : : "r"(p) : "memory");
    free(p);
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
}

struct Counts {
    long allocations;
    long mutex_locks;
};

template <typename Fn>
Counts count_during(Fn fn) {
    __atomic_store_n(&allocations, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&mutex_locks, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&counting, true, __ATOMIC_SEQ_CST);
    fn();
    __atomic_store_n(&counting, false, __ATOMIC_SEQ_CST);
    return {__atomic_load_n(&allocations, __ATOMIC_SEQ_CST), __atomic_load_n(&mutex_locks, __ATOMIC_SEQ_CST)};
}

TEST(PartitionedConvolverAllocTest, CounterSeesAllocationsAndLocks) {
    const Counts c = count_during(allocate_and_lock);
    EXPECT_GE(c.allocations, 3);
    EXPECT_EQ(c.mutex_locks, 1);
}

// Two thousand four hundred counted quanta cover several periods of every layer of a 2 s response, up to
// 32768 frames.
TEST(PartitionedConvolverAllocTest, ProcessAllocatesNothingAndTakesNoLock) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> h(96000), in(3000 * QUANTUM);
    for (float& v : h)
        v = dist(rng);
    for (float& v : in)
        v = dist(rng);
    for (bool synchronous : {false, true}) {
        PartitionedConvolver conv;
        ASSERT_EQ(conv.configure(2, 2, 192000, 0.0f, QUANTUM, QUANTUM, 32768), 0);
        ASSERT_EQ(conv.layer(conv.layer_count() - 1).partsize, 32768u);
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(conv.create_impdata(c, c, 1, h.data(), 0, static_cast<int32_t>(h.size())), 0);
        ASSERT_EQ(conv.set_synchronous(synchronous), 0);
        ASSERT_EQ(conv.start_process(49, SCHED_OTHER, true), 0);
        auto feed = [&](size_t from, size_t to) {
            for (size_t t = from; t < to; t += QUANTUM) {
                for (uint32_t ch = 0; ch < 2; ++ch)
                    memcpy(conv.inpdata(ch), in.data() + t, sizeof(float) * QUANTUM);
                conv.process();
                // The workers' partitions count too; waiting for them also keeps every layer on time.
                for (uint32_t l = 0; l < conv.layer_count(); ++l) {
                    while (conv.layer(l).jobs_done.load() != conv.layer(l).jobs_posted.load())
                        sched_yield();
                }
            }
        };
        // Every worker has had a partition before counting starts: a new thread's start-up (a sanitizer's
        // bookkeeping among it) is not the convolver's doing.
        const size_t warm = 600 * QUANTUM;
        feed(0, warm);
        const Counts c = count_during([&] { feed(warm, in.size()); });
        EXPECT_EQ(c.allocations, 0) << (synchronous ? "synchronous" : "threaded");
        EXPECT_EQ(c.mutex_locks, 0) << (synchronous ? "synchronous" : "threaded");
        ASSERT_EQ(conv.stop_process(), 0);
        EXPECT_EQ(conv.cleanup(), 0);
    }
}

}  // namespace
