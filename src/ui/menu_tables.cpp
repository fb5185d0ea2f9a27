// The three menus as constant tables, and what their rows do when pushed. Settings are fields of
// system_settings (stored when the global menu is left), preset values fields of the patch.
#include <array>

#include "log/log.h"
#include "model/panel_requests.h"
#include "model/patch.h"
#include "model/screens.h"
#include "model/settings.h"
#include "storage/settings_files.h"
#include "ui/eq_editor.h"
#include "ui/main_screen.h"
#include "ui/menus.h"
#include "ui/naming.h"
#include "ui/screens.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;

// Option texts built at compile time: a table of fixed-size texts and the list of pointers into it.
constexpr int OPTION_BYTES = 12;
template <int N>
using OptionTexts = std::array<std::array<char, OPTION_BYTES>, N>;

constexpr void put_text(std::array<char, OPTION_BYTES>& out, const char* prefix, int number,
                        const char* suffix) {
    int at = 0;
    for (const char* p = prefix; *p; ++p)
        out[at++] = *p;
    if (number < 0) {
        out[at++] = '-';
        number = -number;
    }
    char digits[4] = {};
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    while (n > 0)
        out[at++] = digits[--n];
    for (const char* p = suffix; *p; ++p)
        out[at++] = *p;
    out[at] = '\0';
}

constexpr void put_text(std::array<char, OPTION_BYTES>& out, const char* text) {
    int at = 0;
    for (const char* p = text; *p; ++p)
        out[at++] = *p;
    out[at] = '\0';
}

// "OFF", then a threshold of -80 .. -1 dB: option k > 0 is -81 + k.
constexpr OptionTexts<81> threshold_texts() {
    OptionTexts<81> t{};
    put_text(t[0], "OFF");
    for (int k = 1; k < 81; ++k)
        put_text(t[k], "", -81 + k, "");
    return t;
}

// "ALL" channels, then "1" .. "16".
constexpr OptionTexts<17> channel_texts() {
    OptionTexts<17> t{};
    put_text(t[0], "ALL");
    for (int k = 1; k < 17; ++k)
        put_text(t[k], "", k, "");
    return t;
}

// The code MIDI input matches: "OFF", programs "PC 0" .. "PC 127" (1 + program), controllers "CC 0" ..
// "CC 127" (129 + controller), notes "NOTE C -1" .. "NOTE G 9" (257 + note).
constexpr OptionTexts<385> midi_texts() {
    constexpr const char* NOTE_NAMES[12] = {"NOTE C ",  "NOTE C# ", "NOTE D ",  "NOTE D# ",
                                            "NOTE E ",  "NOTE F ",  "NOTE F# ", "NOTE G ",
                                            "NOTE G# ", "NOTE A ",  "NOTE A# ", "NOTE B "};
    OptionTexts<385> t{};
    put_text(t[0], "OFF");
    for (int k = 0; k < 128; ++k) {
        put_text(t[1 + k], "PC ", k, "");
        put_text(t[129 + k], "CC ", k, "");
        put_text(t[257 + k], NOTE_NAMES[k % 12], k / 12 - 1, "");
    }
    return t;
}

template <const auto& TEXTS>
constexpr auto pointers_to() {
    std::array<const char*, std::tuple_size_v<std::remove_cvref_t<decltype(TEXTS)>>> p{};
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = TEXTS[i].data();
    return p;
}

constexpr OptionTexts<81> THRESHOLD_TEXTS = threshold_texts();
constexpr OptionTexts<17> CHANNEL_TEXTS = channel_texts();
constexpr OptionTexts<385> MIDI_TEXTS = midi_texts();
constexpr auto THRESHOLD_OPTIONS = pointers_to<THRESHOLD_TEXTS>();
constexpr auto CHANNEL_OPTIONS = pointers_to<CHANNEL_TEXTS>();
constexpr auto MIDI_OPTIONS = pointers_to<MIDI_TEXTS>();

constexpr const char* REC_MODE_OPTIONS[] = {"SHIFT", "DBL TAP"};
constexpr const char* SAVER_OPTIONS[] = {"0s", "30s", "2m", "5m"};
constexpr const char* CONTRAST_OPTIONS[] = {"1", "2", "3", "4"};
constexpr const char* DRY_MODE_OPTIONS[] = {"MIX", "DIRECT", "KILL"};
constexpr const char* EXP_MAP_OPTIONS[] = {"NONE", "A", "B", "BOTH"};
constexpr const char* EXP_DEST_OPTIONS[] = {"POS", "WET", "XFD", "PIT"};

template <size_t N>
constexpr MenuOptions options(const char* const (&texts)[N]) {
    return MenuOptions{texts, static_cast<int>(N)};
}
template <size_t N>
constexpr MenuOptions options(const std::array<const char*, N>& texts) {
    return MenuOptions{texts.data(), static_cast<int>(N)};
}

// Row makers, so each table reads as the list the screen shows.
constexpr MenuItem action(const char* label, void (*push)(), bool needs_preset = false) {
    return MenuItem{MENU_ACTION, label, {}, needs_preset, false, false, 0, nullptr, push};
}
constexpr MenuItem exit_row(const char* label) {
    return MenuItem{MENU_ACTION, label, {}, false, false, true, 0, nullptr, menu_exit};
}
constexpr MenuItem spacer() {
    return MenuItem{MENU_SPACER, "", {}, false, false, false, 4, nullptr, nullptr};
}
constexpr MenuItem toggle(const char* label, std::atomic<int>* value, void (*push)() = nullptr) {
    return MenuItem{MENU_BOOL, label, {}, false, false, false, 0, value, push};
}
constexpr MenuItem list(const char* label, std::atomic<int>* value, MenuOptions o, void (*push)() = nullptr) {
    return MenuItem{MENU_LIST, label, o, false, false, false, 0, value, push};
}
constexpr MenuItem list_cursor(const char* label, std::atomic<int>* value, MenuOptions o,
                               void (*push)() = nullptr) {
    return MenuItem{MENU_LIST_CURSOR, label, o, false, false, false, 0, value, push};
}

// Top menu.
void push_global() {
    debug_log(LOG_INFO, "menu_push global");
    screen_change(SCREEN_GLOBAL_SETTINGS);
}
void push_preset() {
    debug_log(LOG_INFO, "menu_push preset");
    screen_change(SCREEN_PRESET_SETTINGS);
}
void push_equalizer(int slot) {
    debug_log(LOG_INFO, "menu_push equalizer %c", slot == SLOT_B ? 'B' : 'A');
    eq_open(slot);
}
void push_equalizer_a() {
    push_equalizer(SLOT_A);
}
void push_equalizer_b() {
    push_equalizer(SLOT_B);
}
// The slot's reverse request follows the row; the compute thread turns the source round and then has the
// waveform redrawn.
void push_reverse(int slot) {
    preset_params.slot[slot].reverse.store(menu_reverse_shown[slot].load(RELAXED) != 0 ? 1 : 0, RELAXED);
}
void push_reverse_a() {
    push_reverse(SLOT_A);
}
void push_reverse_b() {
    push_reverse(SLOT_B);
}

// Global settings.
void push_direct_shift() {
    // Shift becomes a held button: whatever toggled state it had goes, and its LED with it (the panel
    // thread owns both).
    if (system_settings.direct_shift.load(RELAXED) != 0)
        panel_request_post(PanelRequest{PANEL_CLEAR_SHIFT, 0, 0});
}
void push_contrast() {
    main_screen_mark_wave(SLOT_A);
    main_screen_mark_wave(SLOT_B);
}
void push_usb_first() {
    // The setting already holds its new value: the list is rebuilt in the order it gives.
    func_reverse_int_ext_order();
}
void push_midi_monitor() {
    debug_log(LOG_INFO, "menu_push midimonitor");
    screen_change(SCREEN_MIDI_MONITOR);
}

// Preset settings.
void push_exp() {
    panel_request_post(PanelRequest{PANEL_RESET_MODULATION, 0, 0});
}
// The push that opens the editor is still down: its release must not step the cursor.
void push_rename() {
    debug_log(LOG_INFO, "menu_push rename");
    naming_open(Rename_Preset, true);
}
void push_delete() {
    debug_log(LOG_INFO, "menu_push delete");
    menu_ask_delete();
}

constexpr MenuItem TOP_ROWS[] = {
    action("GLOBAL SETTINGS", push_global),
    action("PRESET SETTINGS", push_preset),
    spacer(),
    action("EQUALIZER A", push_equalizer_a),
    action("EQUALIZER B", push_equalizer_b),
    spacer(),
    toggle("REVERSE IR A", &menu_reverse_shown[SLOT_A], push_reverse_a),
    toggle("REVERSE IR B", &menu_reverse_shown[SLOT_B], push_reverse_b),
    exit_row(" EXIT           "),
};

constexpr MenuItem GLOBAL_ROWS[] = {
    toggle("DIRECT SHIFT", &system_settings.direct_shift, push_direct_shift),
    toggle("AUTO EXIT", &system_settings.auto_exit),
    toggle("PICKUPS", &system_settings.pickups),
    list("REC MODE", &system_settings.rec_mode, options(REC_MODE_OPTIONS)),
    spacer(),
    list("SCREENSAVER", &system_settings.saver, options(SAVER_OPTIONS)),
    list_cursor("WAVE CONTRAST", &system_settings.contrast, options(CONTRAST_OPTIONS), push_contrast),
    toggle("USB IR FIRST", &system_settings.reverse_int_ext_order, push_usb_first),
    spacer(),
    list_cursor("MIDI CHANNEL", &system_settings.midi_chan, options(CHANNEL_OPTIONS)),
    action("MIDI MONITOR", push_midi_monitor),
    exit_row(" SAVE AND EXIT  "),
};

constexpr MenuItem midi_row() {
    MenuItem row = list_cursor("MIDI", &preset_params.midi, options(MIDI_OPTIONS), menu_check_midi);
    row.needs_preset = true;
    row.check_midi_duplicates = true;
    return row;
}

constexpr MenuItem PRESET_ROWS[] = {
    list("DRY MODE", &preset_params.dry_mode, options(DRY_MODE_OPTIONS)),
    list_cursor("GATE THRESH", &preset_params.threshold, options(THRESHOLD_OPTIONS)),
    spacer(),
    list("EXP MAP", &preset_params.exp_map, options(EXP_MAP_OPTIONS), push_exp),
    list("EXP CONTROL", &preset_params.exp_dest, options(EXP_DEST_OPTIONS), push_exp),
    spacer(),
    midi_row(),
    spacer(),
    action("RENAME PRESET", push_rename, true),
    action("DELETE PRESET", push_delete, true),
    exit_row(" EXIT           "),
};

template <size_t N>
constexpr MenuTable table(const char* header, int rows_top, const MenuItem (&rows)[N]) {
    return MenuTable{header, rows_top, rows, static_cast<int>(N)};
}

}  // namespace

const MenuTable MENU_TABLES[3] = {
    table(MENU_VERSION_TEXT, 16, TOP_ROWS),
    table("GLOBAL SETTINGS", 16, GLOBAL_ROWS),
    table("PRESET SETTINGS", 26, PRESET_ROWS),
};
