// From the codec opening to the first wet sample, in real time: a first start (no FFTW plans kept, so the
// unit plays on av_tx while it measures them) side by side with a start that finds its plans.
//
// usage: startup_bench [RUNS]   (default 3; orvo-sim is taken from beside this program's build folder)
// The sandbox's demo preset plays slot A with no dry signal, so the output is the reverb alone, and the
// input is continuous noise: the first sample above -120 dBFS in the output is the first wet sample. The
// output file's timeline starts when the codec opens.
#include <fcntl.h>
#include <limits.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string sim_path(const char* argv0) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../apps/orvo-sim";
}

// Runs a program with its arguments (no shell) and its output into log_path.
int run(const std::vector<std::string>& argv, const std::string& log_path) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The preset's dry level set to 0: the first sample out is then the first wet one.
bool dry_off(const std::string& preset) {
    std::ifstream in(preset);
    if (!in) return false;
    std::string text;
    for (std::string line; std::getline(in, line);)
        text += (line.rfind("dry=", 0) == 0 ? std::string("dry=0.000000") : line) + "\n";
    in.close();
    std::ofstream out(preset);
    out << text;
    return static_cast<bool>(out);
}

bool write_noise(const std::string& path, int frames) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<float> v(2 * static_cast<size_t>(frames));
    unsigned x = 1;
    for (float& s : v) {
        x = x * 1664525u + 1013904223u;
        s = 0.25f * static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / (1 << 23);
    }
    sf_writef_float(f, v.data(), frames);
    return sf_close(f) == 0;
}

// Seconds from the start of the file to its first sample above the floor; -1 when there is none.
double first_wet(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1.0;
    std::vector<float> v(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f, v.data(), info.frames);
    sf_close(f);
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > 1e-6f) return static_cast<double>(i / info.channels) / info.samplerate;
    return -1.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const std::string sim = sim_path(argv[0]);
    char pattern[] = "/tmp/orvo-startup-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern, root = dir + "/root", log = dir + "/log.txt";
    if (!write_noise(dir + "/noise.wav", 48000) ||
        run({sim, "--fast", "--seconds", "0.1", "--root", root}, log) != 0 ||  // the demo sandbox
        !dry_off(root + "/media/internal/demo_hall.prst")) {
        fprintf(stderr, "startup_bench: cannot prepare the sandbox in %s\n", dir.c_str());
        return 1;
    }
    const std::string wisdom = root + "/media/internal/fft.wisdom";
    const std::vector<std::string> start = {sim,     "--root",         root,       "--in", dir + "/noise.wav",
                                            "--out", dir + "/out.wav", "--seconds"};
    std::vector<double> first, kept;
    for (int r = 0; r < runs; ++r) {
        unlink(wisdom.c_str());
        // Long enough for the plans to be measured in the background and kept for the next start (a
        // shutdown before they are all measured keeps none).
        std::vector<std::string> first_start = start;
        first_start.push_back("8");
        if (run(first_start, log) != 0) return 1;
        first.push_back(first_wet(dir + "/out.wav"));
        struct stat st {};
        if (stat(wisdom.c_str(), &st) != 0) {
            fprintf(stderr, "startup_bench: the first start kept no plans (see %s/log.txt)\n", dir.c_str());
            return 1;
        }
        std::vector<std::string> kept_start = start;
        kept_start.push_back("2");
        if (run(kept_start, log) != 0) return 1;
        kept.push_back(first_wet(dir + "/out.wav"));
    }
    printf("codec open to first wet sample, real time, median of %d runs (s):\n", runs);
    printf("  first start, no kept FFTW plans (av_tx until measured)  %.3f\n", median(first));
    printf("  start with the kept plans (FFTW)                        %.3f\n", median(kept));
    for (int r = 0; r < runs; ++r)
        printf("  run %d: %.3f  %.3f\n", r + 1, first[static_cast<size_t>(r)], kept[static_cast<size_t>(r)]);
    printf("RESULT first_wet_first_start_s=%.3f first_wet_with_wisdom_s=%.3f\n", median(first), median(kept));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
