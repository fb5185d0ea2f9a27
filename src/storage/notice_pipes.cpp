// Notices from the hot-plug agent: one non-blocking read of a 5-byte notice per check.
#include "storage/notice_pipes.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "log/log.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace {

// Only the unit's own user (and root, the hot-plug agent) may send notices: "KILL" unmounts the sticks.
constexpr mode_t PIPE_MODE = 0600;

int mediachange_pipe_fd = -1;  // main loop only
int hidchange_pipe_fd = -1;    // main thread only

void init_pipe(const char* path, int* fd, const char* who, const char* fd_name) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
    fs_unlink(path);
    const int made = fs_mkfifo(path, PIPE_MODE);
    if (made != 0) debug_log(LOG_FATAL, "%s(), pipe in, mkfifo = [%d]", who, made);
    *fd = fs_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) debug_log(LOG_FATAL, "%s(), %s = [%d]", who, fd_name, *fd);
}

// A read of fewer than NOTICE_BYTES is no notice, and its bytes are gone.
bool read_notice(int fd, char (&notice)[NOTICE_BYTES]) {
    if (fd < 0) return false;
    ssize_t n = 0;
    do {
        n = read(fd, notice, NOTICE_BYTES);
    } while (n < 0 && errno == EINTR);
    return n == NOTICE_BYTES;
}

void unmount(const char* mount_point) {
    const char* argv[] = {"/bin/umount", mount_point, nullptr};
    run_command(argv);
}

}  // namespace

void init_mediachange_pipe() {
    init_pipe(MEDIACHANGE_PIPE, &mediachange_pipe_fd, "init_mediachange_pipe", "mediachange_pipe_fd");
}

void init_hidchange_pipe() {
    init_pipe(HIDCHANGE_PIPE, &hidchange_pipe_fd, "init_hidchange_pipe", "hidchange_pipe_fd");
}

int check_mediachange() {
    char notice[NOTICE_BYTES];
    if (!read_notice(mediachange_pipe_fd, notice)) return 0;
    const char command[5] = {notice[0], notice[1], notice[2], notice[3], '\0'};
    debug_log(LOG_INFO, "check_mediachange() message [%s]", command);
    if (memcmp(command, "KILL", 4) == 0) {
        debug_log(LOG_INFO, "KILLING MOUNTS!");
        unmount("/media/usb/.usb0");
        unmount("/media/usb/.usb1");
        unmount("/media/usb/.usb2");
        unmount("/media/usb/.usb3");
    }
    debug_log(LOG_INFO, "MEDIACHANGE");
    return 1;
}

int check_hidchange() {
    char notice[NOTICE_BYTES];
    if (!read_notice(hidchange_pipe_fd, notice)) return 0;
    debug_log(LOG_INFO, "HIDCHANGE");
    return 1;
}
