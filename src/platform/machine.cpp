// The machine's identity from the kernel: the architecture and the processor's model and feature lines.
#include "platform/machine.h"

#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

std::string machine_identity() {
    utsname u{};
    std::string id = uname(&u) == 0 ? u.machine : "unknown";
    FILE* f = fopen("/proc/cpuinfo", "r");
    if (!f) return id;
    // The first processor's description stands for all: x86 names its model and flags, ARM its
    // implementer, part and features.
    const char* keys[] = {"model name", "flags", "CPU implementer", "CPU part", "Features"};
    char line[4096];
    int found = 0;
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '\n' && found > 0) break;  // the end of the first processor's block
        for (const char* key : keys) {
            if (strncmp(line, key, strlen(key)) != 0) continue;
            const char* colon = strchr(line, ':');
            if (!colon) continue;
            std::string value = colon + 1;
            while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
                value.pop_back();
            id += " | " + std::string(key) + ":" + value;
            ++found;
        }
    }
    fclose(f);
    return id;
}
