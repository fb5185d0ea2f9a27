// The board's volumes: the kernel's mount table and statvfs.
#include "platform/volumes.h"

#include <stdio.h>
#include <sys/statvfs.h>

#include <string>

#include "platform/files.h"

bool volume_mounted(const char* mount_point) {
    // Read directly rather than piping "mount" through a shell: same answer, no command line from a path.
    FILE* f = fopen("/proc/mounts", "re");
    if (!f) return false;
    std::string table;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        table.append(buf, n);
    fclose(f);
    return mount_table_has(table.c_str(), mount_point);
}

int64_t volume_capacity(const char* mount_point) {
    struct statvfs st {};
    if (fs_statvfs(mount_point, &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bsize) * static_cast<int64_t>(st.f_blocks);
}
