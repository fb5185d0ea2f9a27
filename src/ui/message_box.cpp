// The message box: a framed text in the middle of the screen for 180 frames.
#include "ui/message_box.h"

#include <atomic>

#include "display/gfx.h"
#include "display/text.h"
#include "ui/screensaver.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

// One word each: a message may be posted from the panel thread while the main loop draws.
std::atomic<const char*> message_text{nullptr};
std::atomic<int> message_frames{0};
std::atomic<bool> message_visible{false};

}  // namespace

void show_message(const char* text) {
    message_visible.store(true, RELAXED);
    message_text.store(text, RELAXED);
    message_frames.store(MESSAGE_FRAMES, RELAXED);
    saver_activity();
}

bool message_tick() {
    const int frames = message_frames.load(RELAXED);
    if (frames <= 0) {
        message_visible.store(false, RELAXED);
        return false;
    }
    message_frames.store(frames - 1, RELAXED);
    gfx_fill_rect(10, 50, 118, 77, 0x0000);
    gfx_rect(10, 50, 118, 77, COLOUR_WHITE);
    const char* text = message_text.load(RELAXED);
    if (text != nullptr) gfx_text(text, 14, 60);
    message_visible.store(frames - 1 != 0, RELAXED);
    return true;
}

bool message_is_visible() {
    return message_visible.load(RELAXED);
}

void message_end() {
    message_frames.store(0, RELAXED);
    message_visible.store(false, RELAXED);
}
