// A sandbox with media files and a frame to draw on, for the screens' tests: they read back what the
// screen says through the font reader, as a player would.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "display/font.h"
#include "display/framebuffer.h"
#include "display/gfx.h"
#include "display/screen_text.h"
#include "display/text.h"
#include "midi/midi_parser.h"
#include "model/actions.h"
#include "model/mcu_commands.h"
#include "model/panel_requests.h"
#include "model/patch.h"
#include "model/screens.h"
#include "model/settings.h"
#include "panel/buttons.h"
#include "panel/shift_state.h"
#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"
#include "storage/presets.h"
#include "storage/settings_files.h"
#include "support/child_process.h"
#include "ui/actions.h"
#include "ui/browser.h"
#include "ui/eq_editor.h"
#include "ui/main_screen.h"
#include "ui/menus.h"
#include "ui/midi_monitor.h"
#include "ui/naming.h"
#include "ui/screens.h"
#include "ui/screensaver.h"

inline void put_file(const std::string& unit_path, const std::string& bytes) {
    // The search starts at index 1, so the leading '/' is never taken as a directory. For
    // "/media/internal/x.prst", this makes "/media" and then "/media/internal" before writing the
    // bytes in binary through host_path.
    for (size_t at = unit_path.find('/', 1); at != std::string::npos; at = unit_path.find('/', at + 1))
        fs_mkdir(unit_path.substr(0, at).c_str(), 0755);
    std::ofstream(host_path(unit_path), std::ios::binary) << bytes;
}

inline bool file_exists(const std::string& unit_path) {
    struct stat st {};
    // A file counts as present when fs_stat on the unit path returns 0.
    return fs_stat(unit_path.c_str(), &st) == 0;
}

inline std::string file_text(const std::string& unit_path) {
    return read_file(host_path(unit_path));
}

class UiScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sandbox root is set before the resets and screen_change, so those run inside it.
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        // A 128 by 128 frame with the 8x8 font, whose rows fall on the y values the tests read
        // (48, 56, 64, and so on).
        ASSERT_EQ(framebuffer_create(128, 128), 0);
        gfx_set_font(FONT_8X8);
        gfx_palette_reset();
        gfx_scroll_reset();
        settings_reset();
        saver_reset();
        actions_reset();
        menu_state_reset();
        midi_monitor_reset();
        naming_reset();
        eq_editor_reset();
        // Each field of the last MIDI message is cleared, so the monitor starts with no message.
        midi_last_message.kind.store(MIDI_KIND_NONE);
        midi_last_message.data1.store(0);
        midi_last_message.data2.store(0);
        midi_last_message.channel.store(0);
        buttons_reset();
        preset_loaded = false;
        set_active_preset("");
        active_slot.store(SLOT_A);
        for (SlotParams& s : preset_params.slot) {
            s.ir_index.store(0);
            s.reverse.store(0);
        }
        preset_params.midi.store(0);
        // Every test starts on the main screen.
        screen_change(SCREEN_MAIN);
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        const std::string log = ::testing::internal::GetCapturedStdout();
        // The captured log is printed only for a failing test, to help explain the failure.
        if (HasFailure()) fputs(log.c_str(), stderr);
        // Panel requests and MCU commands left by the test are discarded before the state is
        // reset.
        drain_requests();
        McuCommand c;
        while (mcu_command_take(&c)) {
        }
        actions_reset();
        menu_state_reset();
        preset_loaded = false;
        set_active_preset("");
        settings_reset();
        screen_change(SCREEN_MAIN);
        framebuffer_destroy();
        // The temporary tree is removed after the framebuffer is destroyed and before the lists
        // are rebuilt.
        remove_tree(root);
        rebuild_lists();
    }
    // Empties the panel request queue and returns the requests in the order taken.
    static std::vector<PanelRequest> drain_requests() {
        std::vector<PanelRequest> out;
        PanelRequest r;
        while (panel_request_take(&r))
            out.push_back(r);
        return out;
    }
    static std::vector<ScreenTextRow> rows() {
        return screen_text_rows(framebuffer.pixels, framebuffer.width, framebuffer.height);
    }
    static std::vector<std::string> lines() {
        return screen_text_lines(framebuffer.pixels, framebuffer.width, framebuffer.height);
    }
    // The text on the row whose glyphs start at y ("" when none).
    static std::string line_at(int y) {
        // The first row starting at y wins. An empty string means either that no row starts at y
        // or that the row is blank.
        for (const ScreenTextRow& r : rows())
            if (r.y == y) return r.text;
        return "";
    }
    // The pointer points into all, so it is valid only while that vector lives; it is nullptr when
    // no row starts at y.
    static const ScreenTextRow* row_at(const std::vector<ScreenTextRow>& all, int y) {
        for (const ScreenTextRow& r : all)
            if (r.y == y) return &r;
        return nullptr;
    }
    // Reads in row-major order, at y times width plus x, with no bounds check.
    static uint16_t pixel(int x, int y) { return framebuffer.pixels[y * framebuffer.width + x]; }
    // The temporary directory made in SetUp and removed in TearDown.
    std::string root;
};
