// The shared monitor and line-in rings of the virtual codec.
#include "codec_tap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace {

// Ring slots use relaxed order; the release store and acquire load of the counters publish them.
constexpr auto RELAXED = std::memory_order_relaxed;

// Keeps the top 16 bits of each 32-bit sample, with left in the low half and right in the high
// half; a left sample of 0x12345678 becomes 0x1234.
uint32_t pack(int32_t left, int32_t right) {
    return static_cast<uint32_t>(static_cast<uint16_t>(left >> 16)) |
           static_cast<uint32_t>(static_cast<uint16_t>(right >> 16)) << 16;
}

}  // namespace

// An anonymous memory file sized to one CodecTap is mapped shared and built in place, which sets
// magic, bytes and zeroed counters; on failure the descriptor is closed and *fd is set to -1.
CodecTap* codec_tap_create(int* fd) {
    *fd = memfd_create("orvo-codec-tap", MFD_CLOEXEC);
    if (*fd < 0) return nullptr;
    void* memory = MAP_FAILED;
    if (ftruncate(*fd, sizeof(CodecTap)) == 0)
        memory = mmap(nullptr, sizeof(CodecTap), PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    if (memory == MAP_FAILED) {
        close(*fd);
        *fd = -1;
        return nullptr;
    }
    return new (memory) CodecTap;
}

// Accepts only a file of exactly sizeof(CodecTap) whose header matches, so a file with another
// layout is refused. The descriptor is closed once the mapping exists, and the mapping stays
// valid.
CodecTap* codec_tap_map(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* memory = MAP_FAILED;
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) == sizeof(CodecTap))
        memory = mmap(nullptr, sizeof(CodecTap), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) return nullptr;
    auto* tap = static_cast<CodecTap*>(memory);
    if (tap->magic != CODEC_TAP_MAGIC || tap->bytes != sizeof(CodecTap)) {
        munmap(memory, sizeof(CodecTap));
        return nullptr;
    }
    return tap;
}

void codec_tap_unmap(CodecTap* tap) {
    if (tap) munmap(tap, sizeof(CodecTap));
}

// Overwrites the oldest slots without regard to listeners, then release-stores the new count so a
// listener that acquires it sees those slot values.
void codec_tap_play(CodecTap* tap, const int32_t* frames, int64_t n) {
    uint64_t at = tap->played.load(RELAXED);
    for (int64_t i = 0; i < n; ++i, ++at)
        tap->out[at % CODEC_TAP_OUT_FRAMES].store(pack(frames[2 * i], frames[2 * i + 1]), RELAXED);
    tap->played.store(at, std::memory_order_release);
}

size_t codec_tap_listen(const CodecTap* tap, uint64_t* position, int16_t* frames, size_t max) {
    constexpr uint64_t SECOND = 48000, BEHIND = 4800;
    const uint64_t played = tap->played.load(std::memory_order_acquire);
    // Example: with played at 100000 and position at 40000, the listener is 60000 frames behind,
    // so it jumps to 95200. The one-second limit stays well inside the 131072-frame ring, so the
    // frames it reads have not yet been overwritten.
    if (*position == 0 || *position > played || played - *position > SECOND)
        *position = played > BEHIND ? played - BEHIND : 0;
    size_t n = 0;
    for (; n < max && *position < played; ++n, ++*position) {
        const uint32_t v = tap->out[*position % CODEC_TAP_OUT_FRAMES].load(RELAXED);
        frames[2 * n] = static_cast<int16_t>(v & 0xFFFF);
        frames[2 * n + 1] = static_cast<int16_t>(v >> 16);
    }
    return n;
}

// Room is the ring size minus frames not yet taken; acquiring in_read means the codec has finished
// with the slots about to be reused.
size_t codec_tap_line_in(CodecTap* tap, const int16_t* frames, size_t n) {
    const uint64_t written = tap->in_written.load(RELAXED);
    const uint64_t room = CODEC_TAP_IN_FRAMES - (written - tap->in_read.load(std::memory_order_acquire));
    if (n > room) n = static_cast<size_t>(room);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = static_cast<uint32_t>(static_cast<uint16_t>(frames[2 * i])) |
                           static_cast<uint32_t>(static_cast<uint16_t>(frames[2 * i + 1])) << 16;
        tap->in[(written + i) % CODEC_TAP_IN_FRAMES].store(v, RELAXED);
    }
    tap->in_written.store(written + n, std::memory_order_release);
    return n;
}

void codec_tap_capture(CodecTap* tap, int32_t* frames, int64_t n) {
    const uint64_t written = tap->in_written.load(std::memory_order_acquire);
    uint64_t read = tap->in_read.load(RELAXED);
    // Example: written 20000 and read 5000 leave a backlog of 15000, over 14400, so read becomes
    // 15200 and 4800 frames remain.
    if (written - read > CODEC_TAP_IN_MAX) read = written - CODEC_TAP_IN_PRIME;
    // Capture stays silent until PRIME frames are queued; a shortfall clears the flag below, so
    // after running dry it waits for PRIME frames again.
    if (!tap->in_primed.load(RELAXED) && written - read >= CODEC_TAP_IN_PRIME)
        tap->in_primed.store(1, RELAXED);
    int64_t i = 0;
    if (tap->in_primed.load(RELAXED)) {
        for (; i < n && read < written; ++i, ++read) {
            const uint32_t v = tap->in[read % CODEC_TAP_IN_FRAMES].load(RELAXED);
            // Each 16-bit sample returns to the top half of an int32, with the low bits zero.
            frames[2 * i] = static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFF) << 16);
            frames[2 * i + 1] = static_cast<int32_t>(v & 0xFFFF0000u);
        }
    }
    if (i < n) {
        tap->in_primed.store(0, RELAXED);
        tap->in_short.fetch_add(static_cast<uint64_t>(n - i), RELAXED);
    }
    for (; i < n; ++i)
        frames[2 * i] = frames[2 * i + 1] = 0;
    // The release store hands the consumed slots back to codec_tap_line_in.
    tap->in_read.store(read, std::memory_order_release);
}
