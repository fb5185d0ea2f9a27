// The wisdom file: a header that says where and with what its plans were measured, a checksum, and FFTW's
// own text. Anything that does not match this machine and this FFTW is ignored and measured again.
#include "dsp/fft_wisdom.h"

#include <fcntl.h>
#include <fftw3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "dsp/real_fft.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace {

constexpr char MAGIC[] = "orvo fft wisdom 1";
constexpr size_t MAX_FILE_BYTES = 4 << 20;  // wisdom for ten sizes is a few kilobytes

std::thread measurer;
std::atomic<bool> stop_measuring{false};
std::atomic<long> measurer_tid{0};

uint64_t fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string header_lines() {
    return std::string(MAGIC) + "\nfftw " + fftwf_version + "\nmachine " + machine_identity() + "\n";
}

bool read_file(const char* unit_path, std::string* text) {
    const int fd = fs_open(unit_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text->size() < MAX_FILE_BYTES)
        text->append(buf, static_cast<size_t>(n));
    close(fd);
    return n >= 0;
}

// Writes text so that the old file or the new one is there after any power cut.
int write_durably(const char* unit_path, const std::string& text) {
    const std::string temp = std::string(unit_path) + ".tmp";
    const int fd = fs_open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == text.size() && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || fs_rename(temp.c_str(), unit_path) != 0) {
        fs_unlink(temp.c_str());
        return -1;
    }
    const std::string dir = std::string(unit_path).substr(0, std::string(unit_path).rfind('/'));
    const int dfd = fs_open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

void plan_size(int n) {
    float* real = fftwf_alloc_real(static_cast<size_t>(n));
    float* spectrum = fftwf_alloc_real(static_cast<size_t>(n) + 2);
    auto* bins = reinterpret_cast<fftwf_complex*>(spectrum);
    // The flags the FFTW transform plans with, so its plans come straight from this wisdom.
    const unsigned flags = FFTW_MEASURE | FFTW_DESTROY_INPUT;
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, real, bins, flags);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, bins, real, flags);
    if (forward) fftwf_destroy_plan(forward);
    if (inverse) fftwf_destroy_plan(inverse);
    fftwf_free(real);
    fftwf_free(spectrum);
}

void measure_in_background(std::string path, int min_size, int max_size) {
    // The unit plays while this runs: the lowest priority there is, below every thread of the unit.
    measurer_tid.store(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, static_cast<id_t>(measurer_tid.load()), 19);
    const double started = debug_log_time();
    const int measured = fft_wisdom_measure(path.c_str(), min_size, max_size, &stop_measuring);
    if (measured == -2) {
        debug_log(LOG_INFO, "fft wisdom: measuring stopped by the shutdown; the next start measures again");
        return;
    }
    if (measured != 0) {
        debug_log(LOG_WARN, "fft wisdom: cannot write [%s]; the transforms stay on av_tx", path.c_str());
        return;
    }
    real_fft_prefer_backend(&REAL_FFT_FFTW);
    debug_log(LOG_INFO, "fft wisdom: plans measured in %.1f s and kept in [%s]; FFTW from the next response",
              debug_log_time() - started, path.c_str());
}

}  // namespace

int fft_wisdom_load(const char* unit_path) {
    std::string text;
    if (!read_file(unit_path, &text)) return -1;
    const std::string header = header_lines();
    const char* why = nullptr;
    if (text.compare(0, strlen(MAGIC), MAGIC) != 0) {
        why = "not a wisdom file of ours";
    } else if (text.compare(0, header.size(), header) != 0) {
        why = "measured on another machine or with another FFTW";
    } else {
        const size_t sum_end = text.find('\n', header.size());
        const std::string sum_line = text.substr(header.size(), sum_end - header.size());
        const std::string body = sum_end == std::string::npos ? "" : text.substr(sum_end + 1);
        char expected[32];
        snprintf(expected, sizeof expected, "sum %016llx", static_cast<unsigned long long>(fnv1a(body)));
        fftwf_make_planner_thread_safe();
        if (sum_line != expected) {
            why = "damaged (its checksum does not match)";
        } else if (fftwf_import_wisdom_from_string(body.c_str()) == 0) {
            why = "not readable by FFTW";
        }
    }
    if (why) {
        debug_log(LOG_WARN, "fft wisdom [%s] ignored: %s; the plans will be measured again", unit_path, why);
        return -2;
    }
    return 0;
}

int fft_wisdom_measure(const char* unit_path, int min_size, int max_size, const std::atomic<bool>* stop) {
    fftwf_make_planner_thread_safe();
    for (int n = min_size; n <= max_size; n *= 2) {
        if (stop && stop->load()) return -2;
        plan_size(n);
    }
    char* wisdom = fftwf_export_wisdom_to_string();
    if (!wisdom) return -1;
    const std::string body = wisdom;
    free(wisdom);
    char sum[32];
    snprintf(sum, sizeof sum, "sum %016llx\n", static_cast<unsigned long long>(fnv1a(body)));
    return write_durably(unit_path, header_lines() + sum + body);
}

void fft_wisdom_start(const char* unit_path, int min_size, int max_size) {
    if (real_fft_preferred_backend() != nullptr) return;
    if (fft_wisdom_load(unit_path) == 0) {
        real_fft_prefer_backend(&REAL_FFT_FFTW);
        debug_log(LOG_INFO, "fft wisdom: plans from [%s]", unit_path);
        return;
    }
    real_fft_prefer_backend(&REAL_FFT_AVTX);
    stop_measuring.store(false);
    measurer_tid.store(0);
    measurer = std::thread(measure_in_background, std::string(unit_path), min_size, max_size);
}

void fft_wisdom_wait() {
    if (measurer.joinable()) measurer.join();
}

// At the lowest priority a plan can take minutes of a busy machine's time: the measurer stops between
// sizes, and is lifted back to normal priority (where the unit's rights allow) to end the size it is in.
void fft_wisdom_stop() {
    stop_measuring.store(true);
    const long tid = measurer_tid.load();
    if (measurer.joinable() && tid != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0);
    fft_wisdom_wait();
}
