// Preloaded into the arm64 tests under qemu only. FFTW's measuring planner times candidate algorithms on the
// clock, and under emulation (without a cycle counter it can read) planning a single 256-point transform took
// over two minutes, so a suite of convolver tests would take hours. Here every plan is estimated instead: the
// same transforms and code paths run, only FFTW's choice among its algorithms is not timed.
#include <dlfcn.h>
#include <fftw3.h>

namespace {

constexpr unsigned TIMED_PLANNING = FFTW_PATIENT | FFTW_EXHAUSTIVE | FFTW_WISDOM_ONLY;

unsigned estimated(unsigned flags) {
    return (flags & ~TIMED_PLANNING) | FFTW_ESTIMATE;
}

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" fftwf_plan fftwf_plan_dft_r2c_1d(int n, float* in, fftwf_complex* out, unsigned flags) {
    using Fn = fftwf_plan (*)(int, float*, fftwf_complex*, unsigned);
    static const Fn plan = next<Fn>("fftwf_plan_dft_r2c_1d");
    return plan(n, in, out, estimated(flags));
}

extern "C" fftwf_plan fftwf_plan_dft_c2r_1d(int n, fftwf_complex* in, float* out, unsigned flags) {
    using Fn = fftwf_plan (*)(int, fftwf_complex*, float*, unsigned);
    static const Fn plan = next<Fn>("fftwf_plan_dft_c2r_1d");
    return plan(n, in, out, estimated(flags));
}
