// Child processes for tests that must watch output, exit status or a whole process.
#include "support/child_process.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string make_temp_dir() {
    const char* base = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six X characters in place,
    // so the pattern has to be in a writable buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvo-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // An empty string means the directory could not be made.
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

void remove_tree(const std::string& dir) {
    // FTW_DEPTH visits a directory's entries before the directory itself, so each directory is
    // already empty when remove reaches it; FTW_PHYS removes symbolic links without following
    // them; 16 caps the descriptors nftw keeps open, and a nonzero return from remove ends the
    // walk.
    nftw(
        dir.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

namespace {

// Polls the child every 5 ms instead of blocking, so that it can enforce timeout_s measured on the
// monotonic clock.
ChildResult collect(pid_t pid, const std::string& out_path, const std::string& err_path, double timeout_s) {
    ChildResult result;
    int status = 0;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Elapsed seconds, borrowing across the nanosecond field: 3 s and 100 ms after a start at
        // 2 s and 900 ms gives 1 + (-0.8) = 0.2 s.
        if (now.tv_sec - start.tv_sec + (now.tv_nsec - start.tv_nsec) * 1e-9 > timeout_s) {
            kill(pid, SIGKILL);
            // Reaping the killed child keeps it from staying a zombie; exited stays false and
            // status stays -1 in this result.
            waitpid(pid, &status, 0);
            result.out = read_file(out_path);
            result.err = read_file(err_path) + "\n[killed after time-out]";
            return result;
        }
        usleep(5000);
    }
    result.exited = WIFEXITED(status);
    // A child ended by a signal reports the signal negated, so SIGSEGV gives -11.
    result.status = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

}  // namespace

ChildResult run_in_child(const std::function<int()>& fn) {
    std::string dir = make_temp_dir();
    std::string out_path = dir + "/out";
    std::string err_path = dir + "/err";
    // Flushing before fork keeps buffered output from being written a second time by the child.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        int status = fn();
        fflush(stdout);
        // _exit skips atexit handlers and static destructors, so the parent's copied state is not
        // torn down in the child; it also skips stdio flushing, hence the fflush before it.
        _exit(status);
    }
    ChildResult result = collect(pid, out_path, err_path, 60);
    remove_tree(dir);
    return result;
}

namespace {

RunningProgram start_with_input(const std::vector<std::string>& argv, const std::string& output_dir,
                                const char* input, const char* cwd = nullptr) {
    RunningProgram program;
    program.out_path = output_dir + "/stdout.txt";
    program.err_path = output_dir + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so opening a pseudo-terminal slave without
        // O_NOCTTY makes it the controlling one.
        setsid();  // a terminal given as input becomes the controlling terminal
        int in = open(input, O_RDWR);
        // The output files are opened before chdir, so a relative output_dir is resolved from the
        // parent's working directory.
        int out = open(program.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(program.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (cwd && chdir(cwd) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search: argv[0] must be a path. Status 127 reports a failed chdir or
        // exec.
        execv(args[0], args.data());
        _exit(127);
    }
    program.pid = pid;
    return program;
}

}  // namespace

RunningProgram start_program(const std::vector<std::string>& argv, const std::string& output_dir) {
    return start_with_input(argv, output_dir, "/dev/null");
}

RunningProgram start_program_with_input(const std::vector<std::string>& argv, const std::string& output_dir,
                                        const std::string& input_path) {
    return start_with_input(argv, output_dir, input_path.c_str());
}

RunningProgram start_program_on_terminal(const std::vector<std::string>& argv, const std::string& output_dir,
                                         int* master) {
    *master = posix_openpt(O_RDWR | O_NOCTTY);
    // On failure nothing is forked and the program has pid -1.
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) return RunningProgram{};
    return start_with_input(argv, output_dir, ptsname(*master));
}

ChildResult wait_program(RunningProgram& program, double timeout_s) {
    return collect(program.pid, program.out_path, program.err_path, timeout_s);
}

ChildResult run_program(const std::vector<std::string>& argv, const std::string& output_dir,
                        double timeout_s) {
    RunningProgram program = start_program(argv, output_dir);
    return wait_program(program, timeout_s);
}

ChildResult run_program_in(const std::vector<std::string>& argv, const std::string& dir, double timeout_s) {
    RunningProgram program = start_with_input(argv, dir, "/dev/null", dir.c_str());
    return wait_program(program, timeout_s);
}
