// The one in-memory frame that every screen draws into and the display flush sends to the panel.
#pragma once

#include <stdint.h>

struct Framebuffer {
    int height = 0;
    int width = 0;
    int length = 0;              // bytes in one frame: width x height x 2
    uint16_t* pixels = nullptr;  // row-major from the top-left, RGB565 in native byte order
    uint16_t* backup = nullptr;  // a second frame of the same layout, reserved
};

// All zero until framebuffer_create; main thread only.
extern Framebuffer framebuffer;

// Sets the geometry and allocates both frames, cleared to black. 0; -1 when the frame cannot be
// allocated; -2 when the backup cannot (the frame is then released again).
int framebuffer_create(int width, int height);
// Frees both frames and zeroes the geometry.
void framebuffer_destroy();
