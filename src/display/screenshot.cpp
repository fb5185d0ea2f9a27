// Screenshots of the frame buffer.
#include "display/screenshot.h"

#include <stdio.h>
#include <time.h>

#include "display/gfx.h"
#include "log/log.h"
#include "platform/files.h"

// localtime_r fills a caller-owned tm rather than a shared static one; strftime returns 0 when the
// 17 characters plus the terminator (18 bytes) do not fit.
bool screenshot_timestamp(char* out, size_t size) {
    const time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr) return false;
    return strftime(out, size, "%y-%m-%d_%H-%M-%S", &local) != 0;
}

void store_screenshot() {
    debug_log(LOG_INFO, "storing screenshot..");
    char stamp[64];
    char name[96];
    // Without a stamp the name becomes "screenshot_.data", so each such shot replaces the last
    // one.
    if (!screenshot_timestamp(stamp, sizeof stamp)) stamp[0] = '\0';
    snprintf(name, sizeof name, "screenshot_%s.data", stamp);
    FILE* f = fs_fopen(name, "wb");
    if (f == nullptr) {
        debug_log(LOG_WARN, "cannot open screenshot file [%s]", name);
        return;
    }
    // The file is the raw pixel memory of gfx_frame_length bytes with no header; after a short
    // write the partial file is still closed and kept.
    const size_t bytes = static_cast<size_t>(gfx_frame_length());
    if (fwrite(gfx_pixels(), 1, bytes, f) != bytes) debug_log(LOG_WARN, "short screenshot write [%s]", name);
    fclose(f);
}
