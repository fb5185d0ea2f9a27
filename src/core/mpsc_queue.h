// A bounded queue that any number of threads post to and one thread drains, without a lock: how a thread
// asks another to change the state it owns, and how real-time threads hand work to ordinary ones.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Each cell carries a sequence number: a producer claims a cell by moving the shared write position, fills
// it and then publishes it by its sequence (release); the consumer takes a cell only once its sequence says
// it is filled (acquire). Posts from one thread keep their order; a full queue refuses a post, and counts
// it, instead of waiting. N is a power of two. Neither side ever blocks or allocates.
template <typename T, size_t N>
class MpscQueue {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the capacity must be a power of two");

  public:
    MpscQueue() {
        for (size_t i = 0; i < N; ++i)
            cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
    MpscQueue(const MpscQueue&) = delete;
    MpscQueue& operator=(const MpscQueue&) = delete;

    // Any thread. False, and the post counted as dropped, when the queue is full.
    bool post(const T& value) {
        size_t pos = write_.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &cells_[pos & (N - 1)];
            const size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const intptr_t lead = static_cast<intptr_t>(sequence) - static_cast<intptr_t>(pos);
            if (lead == 0) {
                if (write_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
            } else if (lead < 0) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                pos = write_.load(std::memory_order_relaxed);
            }
        }
        cell->value = value;
        cell->sequence.store(pos + 1, std::memory_order_release);
        posted_.fetch_add(1, std::memory_order_release);
        return true;
    }

    // The draining thread only. False when nothing (whole) is waiting.
    bool take(T* out) {
        const size_t pos = read_.load(std::memory_order_relaxed);
        Cell& cell = cells_[pos & (N - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != pos + 1) return false;
        *out = cell.value;
        cell.sequence.store(pos + N, std::memory_order_release);
        read_.store(pos + 1, std::memory_order_release);
        return true;
    }

    // Posts refused since the last call; the caller reports them.
    uint32_t take_dropped() { return dropped_.exchange(0, std::memory_order_relaxed); }
    // Posts accepted so far and posts taken so far: equal when the queue is empty.
    uint64_t posted() const { return posted_.load(std::memory_order_acquire); }
    uint64_t taken() const { return read_.load(std::memory_order_acquire); }

  private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        T value{};
    };
    Cell cells_[N];
    alignas(64) std::atomic<size_t> write_{0};
    alignas(64) std::atomic<size_t> read_{0};
    std::atomic<uint64_t> posted_{0};
    std::atomic<uint32_t> dropped_{0};
};
