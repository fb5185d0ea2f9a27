// What a stretch of code does that a real-time thread must not: allocate, lock a mutex, write to a file
// descriptor. The allocation functions, pthread_mutex_lock and write are interposed for the whole test
// binary (under a sanitizer its allocator's hook reports allocations instead) and forward to the real ones;
// they count only while counting is on, for every thread or only for threads marked as watched.
#pragma once

struct RealtimeCounts {
    long allocations;
    long mutex_locks;
    long writes;
};

// Counts everything any thread does while fn runs.
template <typename Fn>
RealtimeCounts count_during(Fn fn);

// Counting for threads marked watched only: start, stop and read.
void realtime_probe_start();
RealtimeCounts realtime_probe_stop();
// Marks the calling thread; its calls count while the probe runs.
void realtime_probe_watch_this_thread(bool watched);

void realtime_probe_count_all_threads(bool all);

template <typename Fn>
RealtimeCounts count_during(Fn fn) {
    realtime_probe_count_all_threads(true);
    realtime_probe_start();
    fn();
    const RealtimeCounts c = realtime_probe_stop();
    realtime_probe_count_all_threads(false);
    return c;
}
