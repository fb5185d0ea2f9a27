// The user-interface state at start-up.
#include "model/screens.h"

// The unit starts on the main screen, with the EQ editor's high-pass row selected and no media
// scan running.
std::atomic<int> screen_id{SCREEN_MAIN};
std::atomic<int> idle_frames{0};
bool browser_presets = false;
std::atomic<int> eq_selected_band{0};
std::atomic<uint32_t> main_frames{0};
std::atomic<uint8_t> media_scan_active{0};
