// Screenshots: the whole frame buffer as raw RGB565 bytes, for a maintainer's bug report.
#pragma once

#include <stddef.h>

// Local time as "%y-%m-%d_%H-%M-%S" into out; false when it does not fit.
bool screenshot_timestamp(char* out, size_t size);
// Writes the frame buffer to "screenshot_<time>.data" in the working directory; a file that cannot be
// opened or written is a WARN.
void store_screenshot();
