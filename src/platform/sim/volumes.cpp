// Sticks on a host: a stick is plugged while its folder exists under the sandbox root; tests may give it a
// capacity of their choosing.
#include "platform/volumes.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <map>
#include <string>

#include "platform/files.h"
#include "platform/sim/sandbox.h"

namespace {

pthread_mutex_t capacities_lock = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, int64_t> capacities;

}  // namespace

bool volume_mounted(const char* mount_point) {
    struct stat st {};
    return fs_stat(mount_point, &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t volume_capacity(const char* mount_point) {
    pthread_mutex_lock(&capacities_lock);
    auto it = capacities.find(mount_point);
    const int64_t set = it == capacities.end() ? 0 : it->second;
    pthread_mutex_unlock(&capacities_lock);
    if (set > 0) return set;
    struct statvfs st {};
    if (fs_statvfs(mount_point, &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bsize) * static_cast<int64_t>(st.f_blocks);
}

void sim_set_volume_capacity(const char* mount_point, int64_t bytes) {
    pthread_mutex_lock(&capacities_lock);
    if (bytes > 0) {
        capacities[mount_point] = bytes;
    } else {
        capacities.erase(mount_point);
    }
    pthread_mutex_unlock(&capacities_lock);
}
