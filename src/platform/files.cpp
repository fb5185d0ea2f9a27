// File calls that map the unit's paths through host_path; shared by the board and the host.
#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <errno.h>

namespace {

// Maps path into buf; sets ENAMETOOLONG and returns nullptr when it does not fit.
const char* mapped(const char* path, char (&buf)[PATH_MAX]) {
    // buf is the caller's PATH_MAX array, bound by reference so that sizeof gives its full size.
    if (!host_path(path, buf, sizeof buf)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return buf;
}

}  // namespace

// An empty result means the mapped path did not fit in PATH_MAX bytes.
std::string host_path(const std::string& unit_path) {
    char buf[PATH_MAX];
    return host_path(unit_path.c_str(), buf, sizeof buf) ? std::string(buf) : std::string();
}

int fs_open(const char* path, int flags, mode_t mode) {
    char buf[PATH_MAX];
    const char* p = mapped(path, buf);
    // When mapping fails, errno is already ENAMETOOLONG and the result is -1, so callers handle it
    // like a failed open; each wrapper below follows the same pattern.
    return p ? open(p, flags, mode) : -1;
}

FILE* fs_fopen(const char* path, const char* mode) {
    char buf[PATH_MAX];
    const char* p = mapped(path, buf);
    // Returns a null stream with errno ENAMETOOLONG when mapping fails, as fopen does on failure.
    return p ? fopen(p, mode) : nullptr;
}

DIR* fs_opendir(const char* path) {
    char buf[PATH_MAX];
    const char* p = mapped(path, buf);
    return p ? opendir(p) : nullptr;
}

int fs_stat(const char* path, struct stat* st) {
    char buf[PATH_MAX];
    const char* p = mapped(path, buf);
    return p ? stat(p, st) : -1;
}

int fs_statvfs(const char* path, struct statvfs* st) {
    char buf[PATH_MAX];
    const char* p = mapped(path, buf);
    return p ? statvfs(p, st) : -1;
}

int fs_mkdir(const char* path, mode_t mode) {
    char buf[PATH_MAX];
    const char* p = mapped(path, buf);
    return p ? mkdir(p, mode) : -1;
}

int fs_mkfifo(const char* path, mode_t mode) {
    char buf[PATH_MAX];
    const char* p = mapped(path, buf);
    return p ? mkfifo(p, mode) : -1;
}

int fs_unlink(const char* path) {
    char buf[PATH_MAX];
    const char* p = mapped(path, buf);
    return p ? unlink(p) : -1;
}

// Both paths are mapped first. If either does not fit, nothing is renamed, errno is ENAMETOOLONG
// and the result is -1.
int fs_rename(const char* from, const char* to) {
    char a[PATH_MAX];
    char b[PATH_MAX];
    const char* pa = mapped(from, a);
    const char* pb = mapped(to, b);
    return pa && pb ? rename(pa, pb) : -1;
}
