// The browser's two tabs: the tab row, the folder line, a window of rows around the selection with the
// selected name scrolling, and the scroll bar. The lists are the main thread's own, read without a lock.
#include "ui/browser.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "display/gfx.h"
#include "display/text.h"
#include "model/patch.h"
#include "model/screens.h"
#include "storage/file_lists.h"
#include "storage/presets.h"
#include "ui/screensaver.h"

bool browser_switch_pending = false;

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr unsigned char FOLDER_MARK = 0x80;
constexpr unsigned char SOLID_BLOCK = 0x7F;
constexpr int ROWS_TOP = 24;
constexpr int ROW_HEIGHT = 8;
constexpr int NAME_END = 120;  // the selected name scrolls left of the scroll bar
constexpr int BAR_X = 120;
constexpr int TRACK_TOP = 28;
constexpr int TRACK_BOTTOM = 120;
constexpr float THUMB_STEP = 6.6f;  // pixels per thirteenth of the list
constexpr char DIVIDER[] = "--------------- ";

int drawn_sample = -1;  // the slot's file as last drawn
int drawn_preset = -1;  // the preset cursor as last drawn
bool stale = true;      // the tab or its markers changed: draw at the next call

void invalidate() {
    stale = true;
}

// The base name's span inside path: after the last '/', up to the last '.' after it.
void base_name(const char* path, const char** start, size_t* length) {
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const char* dot = strrchr(base, '.');
    *start = base;
    *length = dot ? static_cast<size_t>(dot - base) : strlen(base);
}

void draw_tabs() {
    gfx_set_colour(COLOUR_WHITE);
    if (browser_presets) {
        gfx_text_inverted(" preset ", 64, 0);
        gfx_fill_rect(0, 0, 63, 8, COLOUR_GREY);
        gfx_text(browser_switch_pending ? ">sample<" : " sample ", 0, 0);
    } else {
        gfx_text_inverted(" sample ", 0, 0);
        gfx_fill_rect(64, 0, 127, 8, COLOUR_GREY);
        gfx_text(browser_switch_pending ? ">preset<" : " preset ", 64, 0);
    }
}

// The letter (in its colour), the folder of the selected entry as a marquee, and the divider.
void draw_folder_line(char letter, uint16_t colour, const char* path) {
    const char text[2] = {letter, '\0'};
    gfx_set_colour(colour);
    gfx_text(text, 0, 10);
    gfx_set_colour(COLOUR_WHITE);
    char folder[PATH_BYTES] = "";
    if (path) browser_folder_text(path, folder);
    gfx_text_scrolling(folder, 8, 10, 128, false, &browser_folder_scroll);
    gfx_text(DIVIDER, 0, 16);
}

// Rows of a list around the selected entry; the active preset's row in the slot-A colour.
void draw_rows(const PathRow* list, int count, int selected, int active) {
    const BrowserWindow w = browser_window(count, selected);
    for (int i = w.first, y = ROWS_TOP; i <= w.last; ++i, y += ROW_HEIGHT) {
        gfx_set_colour(i == active ? COLOUR_SLOT_A : COLOUR_WHITE);
        if (i == selected) {
            char name[PATH_BYTES];
            browser_long_name(list[i], false, name);
            gfx_text_scrolling(name, 0, y, NAME_END, true, &browser_row_scroll);
        } else {
            char name[BROWSER_SHORT_NAME + 1];
            browser_short_name(list[i], false, name);
            gfx_text(name, 0, y);
        }
    }
}

// Arrows, the track and the thumb at the selection's place. A selection at or past the end of the list has
// no place on the track and shows no thumb (the thumb would run off the frame).
void draw_scroll_bar(int selected, int count, bool thumb_at_top) {
    gfx_set_colour(COLOUR_WHITE);
    gfx_icon_arrow(BAR_X, 20, 1);
    gfx_icon_arrow(BAR_X, TRACK_BOTTOM, 0);
    gfx_fill_rect(BAR_X + 1, TRACK_TOP, 127, TRACK_BOTTOM, COLOUR_GREY);
    if (thumb_at_top) {
        gfx_glyph(SOLID_BLOCK, BAR_X, TRACK_TOP);
        return;
    }
    if (count <= 0) return;
    const float r = static_cast<float>(selected) / static_cast<float>(count);
    if (r >= 0.0f && r < 1.0f)
        gfx_glyph(SOLID_BLOCK, BAR_X,
                  TRACK_TOP + static_cast<int>(r * static_cast<float>(BROWSER_ROWS) * THUMB_STEP));
}

void draw_no_presets() {
    gfx_set_colour(COLOUR_CLIP);
    gfx_text("P", 0, 10);
    gfx_set_colour(COLOUR_WHITE);
    gfx_text("INTERNAL", 8, 10);
    gfx_text(DIVIDER, 0, 16);
    gfx_text("NO PRESETS", 8, 40);
    gfx_text("FOUND", 8, 49);
    gfx_text("HOLD SHIFT +", 8, 72);
    gfx_text("FOOTSWITCH B", 8, 81);
    gfx_text("TO STORE ONE", 8, 90);
    draw_scroll_bar(0, 0, true);
}

void draw_preset_tab() {
    const int count = num_presets.load(RELAXED);
    if (count == 0) return draw_no_presets();
    draw_folder_line('P', COLOUR_CLIP, preset_names[preset_index]);
    draw_rows(preset_names, count, preset_index, preset_loaded ? active_preset_index : -1);
    draw_scroll_bar(preset_index, count, false);
}

void draw_sample_tab(int slot, int sample) {
    const int count = num_ir_files.load(RELAXED);
    // A file beyond a list that has shrunk (a stick pulled) is shown as the last entry; the slot keeps
    // playing its response until the player picks another file.
    const int shown = count > 0 ? std::clamp(sample, 0, count - 1) : -1;
    draw_folder_line(slot == SLOT_B ? 'B' : 'A', slot == SLOT_B ? COLOUR_SLOT_B : COLOUR_SLOT_A,
                     shown >= 0 ? ir_files[shown] : nullptr);
    if (count > 0) draw_rows(ir_files, count, shown, -1);
    draw_scroll_bar(shown, count, false);
}

}  // namespace

BrowserWindow browser_window(int count, int selected) {
    int first = 0;
    if (selected >= 6) first = selected + 5 < count ? selected - 6 : count - (BROWSER_ROWS - 1);
    first = std::max(first, 0);
    return BrowserWindow{first, std::min(first + BROWSER_ROWS - 1, count - 1)};
}

void browser_long_name(const char* path, bool directory, char (&out)[PATH_BYTES]) {
    const char* base;
    size_t n;
    base_name(path, &base, &n);
    if (directory)
        snprintf(out, sizeof out, "%c%.*s", FOLDER_MARK, static_cast<int>(n), base);
    else
        snprintf(out, sizeof out, "%.*s", static_cast<int>(n), base);
}

void browser_short_name(const char* path, bool directory, char (&out)[BROWSER_SHORT_NAME + 1]) {
    const char* base;
    size_t n;
    base_name(path, &base, &n);
    const int len = static_cast<int>(n);
    if (!directory) {
        if (n <= 16)
            snprintf(out, sizeof out, "%.*s", std::min(len, BROWSER_SHORT_NAME), base);
        else
            snprintf(out, sizeof out, "%.8s..%.5s", base, base + n - 5);
        return;
    }
    if (n <= 16)
        snprintf(out, sizeof out, "%c%.*s", FOLDER_MARK, std::min(len, BROWSER_SHORT_NAME - 1), base);
    else
        snprintf(out, sizeof out, "%c%.8s..%.4s", FOLDER_MARK, base, base + n - 5);
}

void browser_folder_text(const char* path, char (&out)[PATH_BYTES]) {
    const size_t drop = strncmp(path, "/media/usb", 10) == 0 ? 12 : 7;
    out[0] = '\0';
    if (strlen(path) <= drop) return;
    snprintf(out, sizeof out, "%s", path + drop);
    char* slash = strrchr(out, '/');
    if (slash) *slash = '\0';
}

bool browser_draw(bool force) {
    const int slot = active_slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A;
    const int sample = preset_params.slot[slot].ir_index.load(RELAXED);
    // The cursor stays on a listed preset whatever a rebuild took away, so the window and the thumb always
    // have a place in the list.
    const int presets = num_presets.load(RELAXED);
    if (presets > 0 && (preset_index < 0 || preset_index >= presets))
        select_preset(std::clamp(preset_index, 0, presets - 1));
    if (!force && !stale && sample == drawn_sample && preset_index == drawn_preset && !saver_redraw())
        return false;
    gfx_clear();
    draw_tabs();
    if (browser_presets)
        draw_preset_tab();
    else
        draw_sample_tab(slot, sample);
    gfx_palette_reset();
    drawn_sample = sample;
    drawn_preset = preset_index;
    stale = false;
    return true;
}

void browser_tab_markers(bool on) {
    if (browser_switch_pending != on) invalidate();
    browser_switch_pending = on;
}

void browser_toggle_tab() {
    browser_presets = !browser_presets;
    invalidate();
}

void browser_reset() {
    browser_switch_pending = false;
    browser_presets = false;
    invalidate();
}
