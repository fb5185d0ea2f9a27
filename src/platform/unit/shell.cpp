// Runs the unit's commands as argument vectors with posix_spawn and waits for them.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/shell.h"

extern char** environ;

int run_command(const char* const argv[]) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
