// Standard output through a pipe, copied on and kept by lines.
#include "platform/sim/stdout_tee.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

namespace {

constexpr size_t LINE_MAX_BYTES = 1024;  // a longer line is kept in pieces

int original_fd = -1;
std::thread copier;

void copy_lines(int from, TextRing* lines) {
    char buffer[4096];
    std::string line;
    for (;;) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(original_fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;  // nowhere to pass it on; the lines are still kept
            done += w;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') line += buffer[i];
            if (buffer[i] == '\n' || line.size() >= LINE_MAX_BYTES) {
                if (!line.empty()) text_ring_add(lines, line);
                line.clear();
            }
        }
    }
    if (!line.empty()) text_ring_add(lines, line);
    close(from);
}

}  // namespace

int stdout_tee_start(TextRing* lines) {
    int p[2];
    fflush(stdout);
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    original_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original_fd < 0 || dup2(p[1], STDOUT_FILENO) < 0) {
        close(p[0]);
        close(p[1]);
        if (original_fd >= 0) close(original_fd);
        original_fd = -1;
        return -1;
    }
    close(p[1]);  // stdout is now the pipe's only writing end, so restoring it ends the copier
    copier = std::thread(copy_lines, p[0], lines);
    // Every way out of the process, an early error's included, passes the last lines on first.
    static bool registered = false;
    if (!registered) atexit(stdout_tee_stop);
    registered = true;
    return 0;
}

void stdout_tee_stop() {
    if (original_fd < 0) return;
    fflush(stdout);
    dup2(original_fd, STDOUT_FILENO);
    copier.join();
    close(original_fd);
    original_fd = -1;
}
