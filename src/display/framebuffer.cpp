// The frame and its backup, allocated once at start-up.
#include "display/framebuffer.h"

#include <stddef.h>

#include <new>

Framebuffer framebuffer;

// Any earlier frames are freed first, so a second call replaces them. On a failure the frame stays
// all zero. The value-initialised arrays start black; for 128 x 128 the length is 16384 pixels
// times 2, or 32768 bytes.
int framebuffer_create(int width, int height) {
    framebuffer_destroy();
    if (width <= 0 || height <= 0) return -1;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint16_t* frame = new (std::nothrow) uint16_t[pixels]();
    if (frame == nullptr) return -1;
    uint16_t* backup = new (std::nothrow) uint16_t[pixels]();
    if (backup == nullptr) {
        delete[] frame;
        return -2;
    }
    framebuffer = Framebuffer{height, width, static_cast<int>(pixels * 2), frame, backup};
    return 0;
}

// Deleting the null pointers of an empty frame does nothing, so this may run before any create.
void framebuffer_destroy() {
    delete[] framebuffer.pixels;
    delete[] framebuffer.backup;
    framebuffer = Framebuffer{};
}
