// The convolver's per-quantum path allocates nothing and locks no mutex, in any of its threads, counted by
// the real-time probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "dsp/partitioned_convolver.h"
#include "support/realtime_probe.h"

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
    const int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0 && write(fd, "x", 1) != 1) abort();
    if (fd >= 0) close(fd);
}

TEST(PartitionedConvolverAllocTest, CounterSeesAllocationsAndLocks) {
    const RealtimeCounts c = count_during(allocate_and_lock);
    EXPECT_GE(c.allocations, 3);
    EXPECT_EQ(c.mutex_locks, 1);
    EXPECT_EQ(c.writes, 1);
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
        const RealtimeCounts c = count_during([&] { feed(warm, in.size()); });
        EXPECT_EQ(c.allocations, 0) << (synchronous ? "synchronous" : "threaded");
        EXPECT_EQ(c.mutex_locks, 0) << (synchronous ? "synchronous" : "threaded");
        ASSERT_EQ(conv.stop_process(), 0);
        EXPECT_EQ(conv.cleanup(), 0);
    }
}

}  // namespace
