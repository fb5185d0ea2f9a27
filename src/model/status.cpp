// The status ring. Each slot is a small sequence lock over atomic words: the consumer copies a text and
// keeps it only if the producer did not overwrite the slot meanwhile, so neither side ever waits.
#include "model/status.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

namespace {

constexpr int WORDS = STATUS_TEXT_BYTES / 8;

struct StatusSlot {
    // 2n + 1 while text number n is being written, 2n + 2 once it is whole.
    std::atomic<uint64_t> sequence{0};
    std::atomic<uint64_t> words[WORDS] = {};
};

StatusSlot slots[STATUS_SLOTS];
std::atomic<uint64_t> pushed{0};  // texts written so far; only the producer stores it
uint64_t popped = 0;              // texts taken or skipped; only the consumer touches it

}  // namespace

void status_push(const char* text) {
    uint64_t packed[WORDS] = {};
    memcpy(packed, text, strnlen(text, STATUS_TEXT_BYTES - 1));
    const uint64_t n = pushed.load(std::memory_order_relaxed);
    StatusSlot& slot = slots[n % STATUS_SLOTS];
    slot.sequence.store(2 * n + 1, std::memory_order_relaxed);
    // Release on each word keeps the odd sequence ahead of it for a reader that sees the new word.
    for (int i = 0; i < WORDS; ++i)
        slot.words[i].store(packed[i], std::memory_order_release);
    slot.sequence.store(2 * n + 2, std::memory_order_release);
    pushed.store(n + 1, std::memory_order_release);
}

void status_printf(const char* format, ...) {
    char text[STATUS_TEXT_BYTES];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    status_push(text);
}

bool status_pop(char* out, size_t size) {
    for (;;) {
        const uint64_t n = pushed.load(std::memory_order_acquire);
        if (popped == n) return false;
        // Texts older than the last full lap are gone.
        if (n - popped > STATUS_SLOTS) popped = n - STATUS_SLOTS;
        StatusSlot& slot = slots[popped % STATUS_SLOTS];
        const uint64_t before = slot.sequence.load(std::memory_order_acquire);
        uint64_t packed[WORDS];
        for (int i = 0; i < WORDS; ++i)
            packed[i] = slot.words[i].load(std::memory_order_acquire);
        const uint64_t after = slot.sequence.load(std::memory_order_relaxed);
        const bool whole = before == 2 * popped + 2 && after == before;
        ++popped;
        if (!whole) continue;  // overwritten by a newer text while we looked: that one comes later
        if (size > 0) {
            const char* text = reinterpret_cast<const char*>(packed);
            const size_t len = strnlen(text, size - 1);
            memcpy(out, text, len);
            out[len] = '\0';
        }
        return true;
    }
}
