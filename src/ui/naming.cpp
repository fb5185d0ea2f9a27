// The naming editor's offered name, drawing, turns and pushes, and the save that leaves it.
#include "ui/naming.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "display/gfx.h"
#include "display/text.h"
#include "log/log.h"
#include "model/screens.h"
#include "storage/file_lists.h"
#include "ui/main_screen.h"
#include "ui/screens.h"

int naming_mode = New_Preset;

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr int LETTERS_Y = 76;
constexpr int LETTERS_X = 16;
constexpr int ALPHABET_SIZE = NAMING_SPACE + 1;

NamingState state;

const char* header_of(int mode) {
    switch (mode) {
        case Rename_Preset:
            return "RENAME PRESET:";
        case Name_Recording:
            return "NAME RECORDING:";
        default:
            return "NAME PRESET:";
    }
}

// The file name of path without its folder and without what follows its last dot.
void stem_of(const char* path, char (&stem)[256]) {
    const char* slash = strrchr(path, '/');
    snprintf(stem, sizeof stem, "%s", slash ? slash + 1 : path);
    char* dot = strrchr(stem, '.');
    if (dot) *dot = '\0';
}

bool listed_stem(const char* name, const char (*list)[PATH_BYTES], int count) {
    char stem[256];
    for (int i = 0; i < count; ++i) {
        stem_of(list[i], stem);
        if (strcasecmp(stem, name) == 0) return true;
    }
    return false;
}

// The first "<prefix>_NNNN" that no listed file is called, so a fresh name never asks to overwrite.
void first_free(const char* prefix, const char (*list)[PATH_BYTES], int count) {
    for (int i = 0; i <= 9999; ++i) {
        snprintf(state.name_buffer, sizeof state.name_buffer, "%s_%04d", prefix, i);
        if (!listed_stem(state.name_buffer, list, count)) return;
    }
}

// A letter outside the alphabet (a name made on a computer) keeps whatever the position held before.
void offer_name() {
    state.cursor = 0;
    state.changed = false;
    state.name_buffer[0] = '\0';
    if (naming_mode == Name_Recording)
        first_free("audio", ir_files, num_ir_files.load(RELAXED));
    else if (preset_loaded)
        stem_of(active_preset_path(), state.name_buffer);
    else
        first_free("preset", preset_names, num_presets.load(RELAXED));
    const size_t length = strlen(state.name_buffer);
    for (size_t p = 0; p < NAMING_LETTERS; ++p) {
        if (p >= length) {
            state.chars[p] = NAMING_SPACE;
            continue;
        }
        const char c = static_cast<char>(toupper(static_cast<unsigned char>(state.name_buffer[p])));
        const char* at = c != '\0' ? strchr(NAMING_ALPHABET, c) : nullptr;
        if (at) state.chars[p] = static_cast<int>(at - NAMING_ALPHABET);
    }
    state.reinit = false;
}

// "NO" and "YES" in a box over the editor, the chosen one inverted.
void draw_question() {
    gfx_fill_rect(10, 40, 117, 80, 0x0000);
    gfx_rect(10, 40, 117, 80, COLOUR_WHITE);
    gfx_set_colour(COLOUR_WHITE);
    gfx_text("OVERWRITE?", 24, 48);
    const bool yes = state.confirm == CONFIRM_ASK_YES;
    if (yes) {
        gfx_text("NO", 24, 64);
        gfx_text_inverted("YES", 80, 64);
        gfx_vline(79, 64, 8, COLOUR_WHITE);
    } else {
        gfx_text_inverted("NO", 24, 64);
        gfx_vline(23, 64, 8, COLOUR_WHITE);
        gfx_text("YES", 80, 64);
    }
}

void draw_editor() {
    gfx_clear();
    gfx_set_colour(COLOUR_WHITE);
    gfx_text(header_of(naming_mode), 0, 0);
    gfx_text("----------------", 0, 8);
    gfx_text("SELECT:   NEXT", 8, 24);
    gfx_text_inverted("^", 8, 32);  // the caret stands for shift
    gfx_text("SELECT: PREV", 24, 32);
    gfx_text("HOLD SEL: SAVE", 8, 40);
    for (int p = 0; p < NAMING_LETTERS; ++p) {
        const int x = LETTERS_X + 8 * p;
        const unsigned char c = static_cast<unsigned char>(NAMING_ALPHABET[state.chars[p]]);
        if (p != state.cursor) {
            gfx_glyph(c, x, LETTERS_Y);
            continue;
        }
        gfx_glyph_inverted(c, x, LETTERS_Y);
        gfx_icon_arrow(x - 1, LETTERS_Y - 8, 1);
        gfx_icon_arrow(x - 1, LETTERS_Y + 8, 0);
        gfx_vline(x - 1, LETTERS_Y, 8, COLOUR_WHITE);
    }
    if (state.cursor == NAMING_CANCEL) {
        gfx_text_inverted("CANCEL", 8, 112);
        gfx_vline(7, 112, 8, COLOUR_WHITE);
    } else {
        gfx_text("CANCEL", 8, 112);
    }
}

const char* result_text(int result) {
    switch (result) {
        case RENAME_STORED:
            return "PRESET STORED";
        case RENAME_FAILED:
            return "STORE FAILED";
        case RENAME_NO_CHANGE:
            return "NO NAME CHANGE";
        case RENAME_OLD_KEPT:
            return "CANT REMOVE OLD";
        default:
            return nullptr;
    }
}

// rename_save with the typed name. A clash leaves the editor asking, with the push that is still down
// swallowed; an unchanged name leaves it as it is; anything else goes to the main screen with a fresh name
// for next time, whatever the save did (the status text says what).
int save() {
    NamingRequest request;
    request.mode = naming_mode;
    request.confirm = state.confirm;
    memcpy(request.letters, state.chars, sizeof request.letters);
    const int result = rename_save(&request);
    state.confirm = request.confirm;
    state.changed = true;
    if (result == RENAME_ASK_OVERWRITE) {
        state.swallow_release = true;
    } else if (result != RENAME_NO_CHANGE) {
        state.cursor = 0;
        state.reinit = true;
        screen_change(SCREEN_MAIN);
    }
    return result;
}

// The same texts after a hold and after "YES": a failed save must never look like a stored one.
void show_result(int result) {
    const char* text = result_text(result);
    if (text)
        status_show(text);
    else
        show_len_text();
}

}  // namespace

void naming_open(int mode, bool swallow) {
    naming_mode = mode;
    state.swallow_release = swallow;
    state.changed = true;
    screen_change(SCREEN_NAMING);
}

bool naming_draw(bool force) {
    if (state.reinit) {
        offer_name();
        force = true;
    }
    if (!force && !state.changed) return false;
    state.changed = false;
    if (state.confirm == CONFIRM_ASK_NO || state.confirm == CONFIRM_ASK_YES) {
        // The box goes over the editor as last drawn; a forced frame draws the editor under it first.
        if (force) draw_editor();
        draw_question();
        return true;
    }
    draw_editor();
    return true;
}

void naming_turn(int steps) {
    state.changed = true;
    // While the question is shown a turn chooses the answer and nothing else.
    if (state.confirm == CONFIRM_ASK_NO || state.confirm == CONFIRM_ASK_YES) {
        if (state.confirm == CONFIRM_ASK_NO && steps > 0) state.confirm = CONFIRM_ASK_YES;
        if (state.confirm == CONFIRM_ASK_YES && steps < 0) state.confirm = CONFIRM_ASK_NO;
        return;
    }
    if (state.cursor >= NAMING_CANCEL) return;
    int c = state.chars[state.cursor] + steps;
    if (c < 0) c = NAMING_SPACE;
    if (c >= ALPHABET_SIZE) c = 0;
    state.chars[state.cursor] = c;
}

bool naming_release(bool shift_held) {
    if (state.swallow_release) {
        state.swallow_release = false;
        state.changed = true;
        return false;
    }
    if (state.confirm == CONFIRM_ASK_NO) {
        state.confirm = CONFIRM_DECLINED;
        state.changed = true;
        return false;
    }
    if (state.confirm == CONFIRM_ASK_YES) {
        state.confirm = CONFIRM_OVERWRITE;
        state.changed = true;
        show_result(save());
        return false;
    }
    state.cursor += shift_held ? -1 : 1;
    state.changed = true;
    if (state.cursor > NAMING_CANCEL) {
        naming_leave();
        return true;
    }
    if (state.cursor < 0) state.cursor = 0;
    return false;
}

void naming_leave() {
    state.cursor = 0;
    state.changed = true;
    state.reinit = true;
    state.confirm = CONFIRM_NONE;
    screen_change(naming_mode == Rename_Preset ? SCREEN_PRESET_SETTINGS : SCREEN_MAIN);
}

void naming_hold_save() {
    show_result(save());
}

const NamingState& naming_state() {
    return state;
}

void naming_reset() {
    state = NamingState{};
    naming_mode = New_Preset;
}
