// The unit's one way of starting a program of its own: posix_spawn of an absolute path with an argument
// vector, shared by the board and the host (where the path lies under the sandbox root).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "platform/files.h"
#include "platform/shell.h"

namespace {

// The programs the unit starts set up their own tools from here, whatever started the unit.
const char* const PROGRAM_ENVIRONMENT[] = {
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", nullptr};

}  // namespace

int run_argv(const char* program, const char* const args[]) {
    if (program == nullptr || program[0] != '/') return -1;
    char path[PATH_MAX];
    if (!host_path(program, path, sizeof path)) return -1;
    std::vector<char*> argv;
    argv.push_back(path);
    for (int i = 0; args[i] != nullptr; ++i)
        argv.push_back(const_cast<char*>(args[i]));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attr);
    // Not the unit's terminal (raw mode, service keys) nor its devices and pipes.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    // The unit's threads block or catch signals of their own; the program starts with the defaults.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int started =
        posix_spawn(&pid, path, &files, &attr, argv.data(), const_cast<char* const*>(PROGRAM_ENVIRONMENT));
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (started != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
