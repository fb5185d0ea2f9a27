// Mounted volumes: whether a USB stick is mounted at one of the unit's mount points, and its capacity.
#pragma once

#include <stdint.h>
#include <string.h>

// True when a file system is mounted at mount_point (a unit path). On the board this is the kernel's mount
// table; on a host a stick counts as mounted while its folder exists under the sandbox root.
bool volume_mounted(const char* mount_point);

// Block size times block count of the file system at mount_point, or -1 when it can't be asked.
int64_t volume_capacity(const char* mount_point);

// True when the text of the kernel's mount table ("device mount-point type options 0 0" per line, blanks in
// the mount point written as \040) has a file system mounted exactly at mount_point.
inline bool mount_table_has(const char* table, const char* mount_point) {
    const char* line = table;
    while (*line) {
        const char* end = strchr(line, '\n');
        if (!end) end = line + strlen(line);
        const char* field = static_cast<const char*>(memchr(line, ' ', static_cast<size_t>(end - line)));
        if (field) {
            ++field;
            const char* want = mount_point;
            while (field < end && *field != ' ' && *want) {
                char c = *field;
                if (c == '\\' && end - field >= 4) {
                    c = static_cast<char>((field[1] - '0') * 64 + (field[2] - '0') * 8 + (field[3] - '0'));
                    field += 3;
                }
                if (c != *want) break;
                ++field;
                ++want;
            }
            if (*want == '\0' && (field == end || *field == ' ')) return true;
        }
        line = *end ? end + 1 : end;
    }
    return false;
}
