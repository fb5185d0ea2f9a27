// The menu engine: table switches, the cursor's moves over spacers and rows that need a preset, edit
// mode, the two questions, and drawing. Everything here runs on the main thread, which also owns the
// preset files and the lists, so nothing here takes the lists' lock.
#include "ui/menus.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "display/gfx.h"
#include "display/text.h"
#include "log/log.h"
#include "model/patch.h"
#include "model/screens.h"
#include "panel/buttons.h"
#include "panel/shift_state.h"
#include "storage/file_lists.h"
#include "storage/presets.h"
#include "storage/settings_files.h"
#include "storage/volumes.h"
#include "ui/message_box.h"
#include "ui/screens.h"
#include "ui/screensaver.h"

std::atomic<int> menu_reverse_shown[2];

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr int ROW_HEIGHT = 8;
constexpr int GLYPH = 8;
constexpr char NO_PRESET_TEXT[] = "NO PRESET ACTIVE, STORE OR LOAD ONE TO ACCESS ALL SETTINGS";

struct MenuState {
    int menu = MENU_TOP;
    int cursor = 0;
    int drawn_cursor = -1;  // -1: draw in full at the next call
    bool edit = false;
    int confirm = MENU_CONFIRM_NONE;
    ScrollText name_scroll{};  // the preset menu's name line
};
MenuState state;

const MenuTable& table() {
    return MENU_TABLES[state.menu];
}

bool preset_active() {
    return preset_loaded;
}

bool selectable(const MenuItem& item) {
    return item.kind != MENU_SPACER && !(item.needs_preset && !preset_active());
}

bool is_list(const MenuItem& item) {
    return item.kind == MENU_LIST || item.kind == MENU_LIST_CURSOR || item.kind == MENU_INLINE_LIST;
}

// The row's option index, inside its options whatever a file or another path left in the value.
int option_of(const MenuItem& item) {
    if (item.value == nullptr || item.options.count <= 0) return 0;
    return std::clamp(item.value->load(RELAXED), 0, item.options.count - 1);
}

// A table switch starts over at the first row, outside edit mode: an edit mode kept across the switch
// would edit whatever row of the new table the cursor lands on.
void switch_table(int menu) {
    const int from = state.menu;
    menu_reset();
    state.menu = menu;
    if (menu == MENU_PRESET) state.name_scroll = ScrollText{};
    if (menu == MENU_TOP && from == MENU_PRESET) state.cursor = 1;  // back on "PRESET SETTINGS"
}

// Each step is clamped to the table; a row that cannot be selected is passed over by another step of the
// same size. A step that the clamp stops on such a row goes back towards where the turn began.
int move_cursor(int cursor, int steps) {
    const MenuTable& t = table();
    if (steps == 0 || t.count == 0) return cursor;
    int at = cursor;
    for (;;) {
        const int next = std::clamp(at + steps, 0, t.count - 1);
        if (selectable(t.items[next])) return next;
        if (next == at) break;
        at = next;
    }
    const int back = steps > 0 ? -1 : 1;
    for (int i = at; i != cursor; i += back)
        if (selectable(t.items[i])) return i;
    return cursor;
}

// The file name of the active preset without its folder and extension.
void active_preset_name(char (&out)[PATH_BYTES]) {
    const char* path = active_preset_path();
    const char* slash = strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    const char* dot = strrchr(base, '.');
    const int n = dot ? static_cast<int>(dot - base) : static_cast<int>(strlen(base));
    snprintf(out, sizeof out, "%.*s", n, base);
}

void draw_header() {
    gfx_set_colour(COLOUR_WHITE);
    gfx_text(table().header, 0, 0);
    if (state.menu != MENU_PRESET) return;
    gfx_text(">", 0, 10);
    char name[PATH_BYTES];
    if (preset_active())
        active_preset_name(name);
    else
        snprintf(name, sizeof name, "%s", NO_PRESET_TEXT);
    gfx_text_scrolling(name, 8, 10, 128, false, &state.name_scroll);
}

// Every option across the row, the current one marked and inverted.
void draw_options_across(const MenuItem& item, int y) {
    const int current = option_of(item);
    int x = 0;
    for (int k = 0; k < item.options.count; ++k) {
        const char* text = item.options.texts[k];
        if (k == current) {
            gfx_text(">", x, y);
            gfx_text_inverted(text, x + GLYPH, y);
        } else {
            gfx_text(text, x + GLYPH, y);
        }
        x += (static_cast<int>(strlen(text)) + 1) * GLYPH;
    }
}

void draw_row(const MenuItem& item, int j, int y) {
    const bool cursor = j == state.cursor;
    const bool editing = cursor && state.edit;
    gfx_set_colour(item.needs_preset && !preset_active() ? COLOUR_GREY : COLOUR_WHITE);
    if (cursor)
        gfx_text_inverted(item.label, 0, y);
    else
        gfx_text(item.label, 0, y);
    const int label = static_cast<int>(strlen(item.label));
    const int value_x = (label + 1) * GLYPH;
    switch (item.kind) {
        case MENU_BOOL:
            gfx_text(item.value && item.value->load(RELAXED) != 0 ? "ON" : "OFF", value_x, y);
            break;
        case MENU_INLINE_LIST:
            gfx_fill_rect(0, y, 127, y + ROW_HEIGHT, 0);
            draw_options_across(item, y);
            break;
        case MENU_LIST:
            if (editing) {
                // The options take the whole row, the label included.
                gfx_fill_rect(0, y, 127, y + ROW_HEIGHT, 0);
                draw_options_across(item, y);
            } else {
                gfx_text(item.options.texts[option_of(item)], value_x, y);
            }
            break;
        case MENU_LIST_CURSOR: {
            const int value = option_of(item);
            if (!editing) {
                gfx_text(item.options.texts[value], value_x, y);
                break;
            }
            gfx_fill_rect(0, y, label * GLYPH, y + ROW_HEIGHT, 0);
            gfx_text(item.label, 0, y);
            gfx_text(">", label * GLYPH, y);
            if (item.check_midi_duplicates && value > 0 && presets_with_midi(value) > 0)
                gfx_set_colour(COLOUR_SLOT_A);
            gfx_vline(label * GLYPH + 7, y, ROW_HEIGHT, gfx_get_colour());
            gfx_text_inverted(item.options.texts[value], value_x, y);
            break;
        }
        default:
            break;
    }
}

void draw_list() {
    gfx_clear();
    if (state.menu == MENU_TOP)
        for (int s = 0; s < 2; ++s)
            menu_reverse_shown[s].store(preset_params.slot[s].reverse.load(RELAXED) != 0 ? 1 : 0, RELAXED);
    draw_header();
    const MenuTable& t = table();
    int start = t.rows_top;
    for (int j = 0; j < t.count; ++j) {
        const MenuItem& item = t.items[j];
        if (item.kind == MENU_SPACER) {
            start -= ROW_HEIGHT - item.spacer_height;
            continue;
        }
        draw_row(item, j, item.pinned_bottom ? MENU_PINNED_Y : start + ROW_HEIGHT * j);
    }
    gfx_palette_reset();
}

void draw_confirmation() {
    gfx_fill_rect(6, 40, 121, 80, 0);
    gfx_rect(6, 40, 121, 80, COLOUR_WHITE);
    gfx_set_colour(COLOUR_WHITE);
    const bool delete_question =
        state.confirm == MENU_CONFIRM_DELETE_NO || state.confirm == MENU_CONFIRM_DELETE_YES;
    if (delete_question)
        gfx_text("ARE YOU SURE?", 12, 48);
    else
        gfx_text("OVERWRITE?", 24, 48);
    const bool yes = state.confirm == MENU_CONFIRM_DELETE_YES || state.confirm == MENU_CONFIRM_MIDI_YES;
    if (yes) {
        gfx_text("NO", 24, 64);
        gfx_vline(79, 64, ROW_HEIGHT, COLOUR_WHITE);
        gfx_text_inverted("YES", 80, 64);
    } else {
        gfx_vline(23, 64, ROW_HEIGHT, COLOUR_WHITE);
        gfx_text_inverted("NO", 24, 64);
        gfx_text("YES", 80, 64);
    }
}

void answer(int confirm) {
    state.confirm = MENU_CONFIRM_NONE;
    state.drawn_cursor = -1;
    switch (confirm) {
        case MENU_CONFIRM_DELETE_YES:
            screen_change(SCREEN_MAIN);
            // The active preset, kept by path: the browser's cursor may stand on another file.
            if (delete_active_preset() == 0) show_message("File deleted.");
            break;
        case MENU_CONFIRM_MIDI_NO:
            apply_midi_overwrite(false);
            break;
        case MENU_CONFIRM_MIDI_YES:
            apply_midi_overwrite(true);
            break;
        default:
            break;
    }
}

}  // namespace

bool menu_draw(bool force, int menu) {
    if (menu < MENU_TOP || menu > MENU_PRESET) return false;
    if (menu != state.menu) switch_table(menu);
    if (state.confirm != MENU_CONFIRM_NONE) {
        // Drawn over the list every frame, so it stands whatever the frame held before.
        draw_list();
        draw_confirmation();
        return true;
    }
    if (!force && state.cursor == state.drawn_cursor && !saver_redraw()) return false;
    draw_list();
    state.drawn_cursor = state.cursor;
    return true;
}

void menu_turn(int steps) {
    if (button_held[BTN_ENCODER].load(RELAXED) != 0) return;
    if (state.confirm != MENU_CONFIRM_NONE) {
        const int c = state.confirm;
        if ((c == MENU_CONFIRM_DELETE_NO || c == MENU_CONFIRM_MIDI_NO) && steps > 0) state.confirm = c + 1;
        if ((c == MENU_CONFIRM_DELETE_YES || c == MENU_CONFIRM_MIDI_YES) && steps < 0) state.confirm = c - 1;
        state.drawn_cursor = -1;
        return;
    }
    const MenuItem& item = table().items[state.cursor];
    if (state.edit) {
        if (!is_list(item) || item.value == nullptr || item.options.count <= 0) {
            state.edit = false;  // nothing to edit on this row
            return;
        }
        const int step = panel_shift.load(RELAXED) != 0 ? MENU_SHIFT_STEP * steps : steps;
        const long next = static_cast<long>(option_of(item)) + step;
        item.value->store(static_cast<int>(std::clamp(next, 0L, static_cast<long>(item.options.count - 1))),
                          RELAXED);
        state.drawn_cursor = -1;
        return;
    }
    state.cursor = move_cursor(state.cursor, steps);
}

void menu_push() {
    if (state.confirm != MENU_CONFIRM_NONE) return answer(state.confirm);
    const MenuItem& item = table().items[state.cursor];
    // A row greyed for want of a preset does nothing.
    if (!selectable(item)) return;
    switch (item.kind) {
        case MENU_BOOL:
            if (item.value) item.value->store(item.value->load(RELAXED) != 0 ? 0 : 1, RELAXED);
            if (item.on_push) item.on_push();
            state.drawn_cursor = -1;
            break;
        case MENU_INLINE_LIST:
        case MENU_LIST:
        case MENU_LIST_CURSOR:
            if (item.on_push && state.edit) item.on_push();
            state.edit = !state.edit;
            state.drawn_cursor = -1;
            break;
        case MENU_SLIDER:
            debug_log(LOG_WARN, "FIXME: handle menu slider push");
            break;
        case MENU_ACTION:
            if (item.on_push) item.on_push();
            break;
        default:
            break;
    }
}

void menu_reset() {
    state.cursor = 0;
    state.drawn_cursor = -1;
    state.edit = false;
}

void menu_exit() {
    debug_log(LOG_INFO, "menu_push exit");
    if (state.menu == MENU_TOP) {
        screen_change(SCREEN_MAIN);
        return;
    }
    if (state.menu == MENU_GLOBAL && store_system_settings() != 0)
        debug_log(LOG_WARN, "the system settings could not be stored: the changes last until power-off");
    screen_change(SCREEN_MENU);
}

void menu_ask_delete() {
    state.confirm = MENU_CONFIRM_DELETE_NO;
    state.drawn_cursor = -1;
}

void menu_check_midi() {
    // Runs as the MIDI row leaves edit mode, with the number just chosen.
    const int midi = preset_params.midi.load(RELAXED);
    if (state.edit && midi > 0 && presets_with_midi(midi) > 0) {
        state.confirm = MENU_CONFIRM_MIDI_NO;
        state.drawn_cursor = -1;
    }
}

int menu_current() {
    return state.menu;
}

int menu_cursor() {
    return state.cursor;
}

bool menu_edit_mode() {
    return state.edit;
}

int menu_confirm() {
    return state.confirm;
}

void menu_state_reset() {
    state = MenuState{};
}
