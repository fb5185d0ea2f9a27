// The floating-point control bits differ per processor: MXCSR on x86, the FZ bit of FPCR (64-bit ARM) or
// FPSCR (32-bit ARM). On ARM the one bit also flushes denormal inputs.
#include "dsp/denormals.h"

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

namespace {
constexpr unsigned FLUSH_BITS = 0x8040;  // FTZ (bit 15) and DAZ (bit 6)
}

void denormals_flush_to_zero() {
    _mm_setcsr(_mm_getcsr() | FLUSH_BITS);
}

int denormals_flushed() {
    return (_mm_getcsr() & FLUSH_BITS) == FLUSH_BITS;
}

#elif defined(__aarch64__)

namespace {
constexpr uint64_t FZ_BIT = 1ull << 24;
}

void denormals_flush_to_zero() {
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile("msr fpcr, %0" : : "r"(fpcr | FZ_BIT));
}

int denormals_flushed() {
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return (fpcr & FZ_BIT) != 0;
}

#elif defined(__arm__)

namespace {
constexpr uint32_t FZ_BIT = 1u << 24;
}

void denormals_flush_to_zero() {
    uint32_t fpscr;
    asm volatile("vmrs %0, fpscr" : "=r"(fpscr));
    asm volatile("vmsr fpscr, %0" : : "r"(fpscr | FZ_BIT));
}

int denormals_flushed() {
    uint32_t fpscr;
    asm volatile("vmrs %0, fpscr" : "=r"(fpscr));
    return (fpscr & FZ_BIT) != 0;
}

#else
#error "flush-to-zero is not known for this processor"
#endif
