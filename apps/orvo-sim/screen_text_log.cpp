// Reads every frame the emulated panel completes with the font reader and writes its text when it changed.
#include "orvo-sim/screen_text_log.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "display/screen_text.h"
#include "platform/sim/lcd_controller.h"

namespace {

FILE* out = nullptr;
std::string last;
bool written = false;
std::vector<uint16_t> last_glass;  // the frame read last: a frame equal to it says the same

void on_frame(const uint16_t* glass, uint64_t frame) {
    if (out == nullptr) return;
    const size_t pixels = static_cast<size_t>(LCD_GLASS_WIDTH) * LCD_GLASS_HEIGHT;
    if (last_glass.size() == pixels && std::equal(glass, glass + pixels, last_glass.begin())) return;
    last_glass.assign(glass, glass + pixels);
    const std::string text = screen_text_join(screen_text_rows(glass, LCD_GLASS_WIDTH, LCD_GLASS_HEIGHT));
    if (written && text == last) return;
    // A frame without text is "frame N:", with nothing after the colon.
    fprintf(out, "frame %llu:%s%s\n", static_cast<unsigned long long>(frame), text.empty() ? "" : " ",
            text.c_str());
    // Line by line, so the file can be followed while the unit runs.
    fflush(out);
    last = text;
    written = true;
}

}  // namespace

int screen_text_log_start(const std::string& path) {
    screen_text_log_stop();
    out = fopen(path.c_str(), "w");
    if (out == nullptr) return -1;
    written = false;
    last.clear();
    last_glass.clear();
    if (lcd_controller_add_frame_sink(on_frame)) return 0;
    screen_text_log_stop();
    return -1;
}

void screen_text_log_stop() {
    lcd_controller_remove_frame_sink(on_frame);
    if (out) fclose(out);
    out = nullptr;
}
