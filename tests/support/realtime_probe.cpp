// The interposed functions behind realtime_probe.h.
#include "support/realtime_probe.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>

// These run inside the allocator, or before a sanitizer's runtime is set up: they are not instrumented
// and use plain atomic builtins.
#define UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

namespace {

// These globals are shared by every thread and are only touched through atomic builtins, because
// the interposed functions may run on any thread at any time.
bool counting = false;
bool all_threads = false;
// Each thread has its own flag, so marking one thread leaves the counts of the others unaffected.
thread_local bool watched = false;
long allocations = 0;
long mutex_locks = 0;
long writes = 0;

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

UNINSTRUMENTED bool counted() {
    // A call counts only while counting is on, and only if every thread is counted or the calling
    // thread is marked.
    return __atomic_load_n(&counting, __ATOMIC_RELAXED) &&
           (__atomic_load_n(&all_threads, __ATOMIC_RELAXED) || watched);
}

UNINSTRUMENTED void note_allocation() {
    if (counted()) __atomic_fetch_add(&allocations, 1, __ATOMIC_RELAXED);
}

int (*real_mutex_lock)(pthread_mutex_t*) = nullptr;
ssize_t (*real_write)(int, const void*, size_t) = nullptr;

}  // namespace

extern "C" UNINSTRUMENTED int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (counted()) __atomic_fetch_add(&mutex_locks, 1, __ATOMIC_RELAXED);
    return next_definition(&real_mutex_lock, "pthread_mutex_lock")(mutex);
}

// Resolved before main: a signal handler that writes (the unit's SIGTRAP handler) must not be the first
// caller, since the lookup allocates.
__attribute__((constructor)) static void resolve_before_main() {
    next_definition(&real_write, "write");
    next_definition(&real_mutex_lock, "pthread_mutex_lock");
}

extern "C" UNINSTRUMENTED ssize_t write(int fd, const void* data, size_t n) {
    if (counted()) __atomic_fetch_add(&writes, 1, __ATOMIC_RELAXED);
    return next_definition(&real_write, "write")(fd, data, n);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

// Each allocation the sanitizer's allocator reports goes through this hook, because the allocation
// functions are not interposed in this build.
UNINSTRUMENTED void on_malloc(const volatile void*, size_t) {
    note_allocation();
}

UNINSTRUMENTED void on_free(const volatile void*) {}

// The hooks are installed during static initialisation, before any test runs.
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
    // Each block is rounded up to a multiple of 64 bytes, so a request for 100 bytes uses 128.
    // Arena blocks are handed out only once and never reused.
    const size_t at = __atomic_fetch_add(&arena_used, (n + 63) & ~size_t{63}, __ATOMIC_RELAXED);
    // Running out of arena aborts at once, because at this point no other allocator is available
    // to fall back on.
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
    // While dlsym runs the real malloc may not be known yet, so its blocks come from the arena.
    if (resolving) return arena_alloc(n);
    note_allocation();
    return next_definition(&real_malloc, "malloc")(n);
}

UNINSTRUMENTED void* calloc(size_t count, size_t n) {
    // The arena has static storage and its blocks are never reused, so these blocks are already
    // zeroed, as calloc requires.
    if (resolving) return arena_alloc(count * n);
    note_allocation();
    return next_definition(&real_calloc, "calloc")(count, n);
}

UNINSTRUMENTED void* realloc(void* p, size_t n) {
    note_allocation();
    // The size of an arena block is not recorded, so the copy takes at most the bytes up to the
    // arena's end. A block at offset 16000 grown to 1000 bytes copies 384 bytes.
    if (in_arena(p)) {
        void* q = malloc(n);
        if (q) memcpy(q, p, std::min(n, static_cast<size_t>(arena + sizeof arena - static_cast<char*>(p))));
        return q;
    }
    return next_definition(&real_realloc, "realloc")(p, n);
}

UNINSTRUMENTED void free(void* p) {
    // Arena blocks are never released. A free made while a lookup runs returns at once, so no
    // lookup of free starts inside another lookup.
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

void realtime_probe_start() {
    // The counters are zeroed before counting is switched on, so a new run never starts from an
    // earlier run's totals.
    __atomic_store_n(&allocations, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&mutex_locks, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&writes, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&counting, true, __ATOMIC_SEQ_CST);
}

RealtimeCounts realtime_probe_stop() {
    // Counting is switched off before the counters are read.
    __atomic_store_n(&counting, false, __ATOMIC_SEQ_CST);
    return {__atomic_load_n(&allocations, __ATOMIC_SEQ_CST), __atomic_load_n(&mutex_locks, __ATOMIC_SEQ_CST),
            __atomic_load_n(&writes, __ATOMIC_SEQ_CST)};
}

void realtime_probe_watch_this_thread(bool on) {
    // The flag is thread-local, so only the thread that calls this function is marked or unmarked.
    watched = on;
}

void realtime_probe_count_all_threads(bool all) {
    __atomic_store_n(&all_threads, all, __ATOMIC_SEQ_CST);
}
