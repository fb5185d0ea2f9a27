// On the board the unit's paths are the real paths.
#include <string.h>

#include "platform/files.h"

bool host_path(const char* unit_path, char* out, size_t out_size) {
    size_t n = strlen(unit_path);
    if (n + 1 > out_size) return false;
    memcpy(out, unit_path, n + 1);
    return true;
}
