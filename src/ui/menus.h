// The settings menus: one engine over three constant tables (the top menu, "GLOBAL SETTINGS", "PRESET
// SETTINGS"). A row names its label, the value it edits, its option texts and what a push does; the engine
// draws the list, moves the cursor with the encoder, enters and leaves edit mode with a push, and asks the
// two yes/no questions (delete the preset, take over a MIDI number). Main thread: the encoder's events
// arrive here as actions.
#pragma once

#include <atomic>

enum MenuItemKind : int {
    MENU_BOOL = 0,         // "ON" / "OFF"; a push toggles the value, then runs on_push
    MENU_INLINE_LIST = 1,  // every option in the row; a push toggles edit mode (no table uses it)
    MENU_SLIDER = 2,       // reserved: a push is reported (no table uses it)
    MENU_ACTION = 3,       // a push runs on_push
    MENU_LIST = 4,         // one of a few options; edit mode shows them all across the row
    MENU_LIST_CURSOR = 5,  // one of many options; edit mode shows the current one behind a cursor bar
    MENU_SPACER = 6,       // a 4-pixel gap the cursor skips
};

enum MenuConfirm : int {
    MENU_CONFIRM_NONE = 0,
    MENU_CONFIRM_DELETE_NO = 1,  // "ARE YOU SURE?" with "NO" selected
    MENU_CONFIRM_DELETE_YES = 2,
    MENU_CONFIRM_MIDI_NO = 3,  // "OVERWRITE?" with "NO" selected
    MENU_CONFIRM_MIDI_YES = 4,
};

struct MenuOptions {
    const char* const* texts;
    int count;
};

// One row of a table.
struct MenuItem {
    MenuItemKind kind;
    const char* label;
    MenuOptions options;         // list kinds only
    bool needs_preset;           // greyed and skipped while no preset is active
    bool check_midi_duplicates;  // while edited, drawn in the slot-A colour when another preset has the value
    bool pinned_bottom;          // drawn at y = 120 wherever it sits in the table
    int spacer_height;
    // The value the row edits: 0 or 1 for a bool, the option index for a list kind; null for the others.
    // Settings and the patch are single words, so the audio and panel threads read them as they change.
    std::atomic<int>* value;
    // A bool's push after the toggle (it sees the new value); a list's push when it leaves edit mode; an
    // action's push.
    void (*on_push)();
};

struct MenuTable {
    const char* header;
    int rows_top;  // y of the first row
    const MenuItem* items;
    int count;
};

// The top menu's header: the firmware's version.
inline constexpr char MENU_VERSION_TEXT[] = "3.2.0";

constexpr int MENU_TOP = 0;
constexpr int MENU_GLOBAL = 1;
constexpr int MENU_PRESET = 2;
constexpr int MENU_PINNED_Y = 120;
constexpr int MENU_SHIFT_STEP = 10;  // option steps per detent while shift is on

// The three tables, by menu number (ui/menu_tables.cpp).
extern const MenuTable MENU_TABLES[3];

// The main loop's draw call for SCREEN_MENU (menu 0), SCREEN_GLOBAL_SETTINGS (1) and
// SCREEN_PRESET_SETTINGS (2): true when the frame changed.
bool menu_draw(bool force, int menu);
// The encoder on a menu screen: a turn of signed steps, a push without shift.
void menu_turn(int steps);
void menu_push();
// Cursor to the first row; the next draw is in full.
void menu_reset();

// What the tables' pushes ask of the engine.
void menu_exit();        // the pinned row: back one level (the global menu stores the settings first)
void menu_ask_delete();  // "ARE YOU SURE?" about deleting the active preset
void menu_check_midi();  // "OVERWRITE?" when another listed preset already has the patch's MIDI number
int menu_current();      // the table shown last: MENU_TOP, MENU_GLOBAL or MENU_PRESET
extern std::atomic<int>
    menu_reverse_shown[2];  // the top menu's "REVERSE IR" values, as slots A and B have them

// For tests and the screens: the state of the engine.
int menu_cursor();
bool menu_edit_mode();
int menu_confirm();
// Back to the start-up state (tests).
void menu_state_reset();
