// The EQ editor's selector, pickups, type cycling, reset question and drawing. The editor draws from a
// copy of each slot's bands that follows the patch's knobs, as the audio thread's own copy does.
#include "ui/eq_editor.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "display/gfx.h"
#include "display/text.h"
#include "dsp/analyser.h"
#include "log/log.h"
#include "model/mcu_commands.h"
#include "model/patch.h"
#include "model/screens.h"
#include "panel/controls.h"
#include "ui/main_screen.h"
#include "ui/screens.h"

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr double POSITION_MAX = 4095.0;
constexpr int CONTROLS[3] = {CTL_EQ_FREQ, CTL_EQ_GAIN, CTL_EQ_Q};

EqEditorState state;
EqBank banks[2];
bool swap_asked = false;  // the editor asked for the swap it is waiting for

int screen_slot() {
    return screen_id.load(RELAXED) == SCREEN_EQ_B ? SLOT_B : SLOT_A;
}

bool busy() {
    return recording.load(RELAXED) != 0 || audition.load(RELAXED) != 0;
}

void select(int item) {
    state.selected = item;
    eq_selected_band.store(item, RELAXED);
}

// The bank follows the knobs, which presets, the high-pass pot and this editor move.
void follow(int slot) {
    if (eq_bank_follow(banks[slot], preset_params.eq[slot])) eq_curve_all(banks[slot]);
}

double knob_of(const EqBand& band, int which) {
    switch (which) {
        case EQ_CONTROL_FREQ:
            return band.freq_knob;
        case EQ_CONTROL_GAIN:
            return band.gain_knob;
        default:
            return band.res_knob;
    }
}

void pickup_step(int* pickup, double control, double knob) {
    switch (*pickup) {
        case PICKUP_UNDECIDED:
            *pickup = control < knob ? PICKUP_BELOW : control > knob ? PICKUP_ABOVE : PICKUP_CAUGHT;
            break;
        case PICKUP_BELOW:
            if (control >= knob) *pickup = PICKUP_CAUGHT;
            break;
        case PICKUP_ABOVE:
            if (control <= knob) *pickup = PICKUP_CAUGHT;
            break;
        default:
            break;
    }
}

// Each pot must meet the selected band's stored value again before it moves it. EXIT has no band: its
// pots are undecided until a band is selected.
void rearm(int slot) {
    state.eq_rearm = false;
    for (int which = 0; which < 3; ++which) {
        state.pickups[which] = PICKUP_UNDECIDED;
        if (state.selected >= EQ_EXIT) continue;
        const double control = pot_position(CONTROLS[which]) / POSITION_MAX;
        pickup_step(&state.pickups[which], control, knob_of(banks[slot].band[state.selected], which));
    }
}

// Everything a band change or a push calls for: a redraw, and the pots caught afresh.
void band_changed(int slot) {
    eq_curve_changed.store(1, RELAXED);
    follow(slot);
    rearm(slot);
}

void draw_question() {
    gfx_fill_rect(6, 40, 121, 80, 0x0000);
    gfx_rect(6, 40, 121, 80, COLOUR_WHITE);
    gfx_set_colour(COLOUR_WHITE);
    gfx_text("RESET EQ?", 28, 48);
    if (state.confirm == EQ_CONFIRM_YES) {
        gfx_text("NO", 24, 64);
        gfx_text_inverted("YES", 80, 64);
        gfx_vline(79, 64, 8, COLOUR_WHITE);
    } else {
        gfx_text_inverted("NO", 24, 64);
        gfx_vline(23, 64, 8, COLOUR_WHITE);
        gfx_text("YES", 80, 64);
    }
}

void draw_curves(int slot) {
    const EqBank& bank = banks[slot];
    const int* total = bank.rows[EQ_TOTAL];
    const int* band = bank.rows[state.selected < EQ_EXIT ? state.selected : EQ_TOTAL];
    const uint16_t colour = slot == SLOT_B ? COLOUR_SLOT_B : COLOUR_SLOT_A;
    for (int x = 0; x < ANALYSER_COLUMNS; ++x) {
        // The analyser writes the rows on the audio thread: a frame may show parts of two analyses. The
        // bars stay in the plot whatever a row holds (an analyser not started yet holds 0).
        const int spectrum = std::clamp(analyser.rows[x].load(RELAXED), EQ_ROW_TOP, EQ_ROW_BOTTOM);
        gfx_line(x, EQ_ROW_BOTTOM, x, spectrum, COLOUR_GREY);
        gfx_line(x, total[x], x, total[x + 1], COLOUR_WHITE);
        gfx_line(x, band[x], x, band[x + 1], colour);
    }
    gfx_hline(0, EQ_ROW_TOP, 128, 0x0000);
    gfx_hline(0, EQ_ROW_BOTTOM, 128, 0x0000);
}

struct SelectorRow {
    const char* text;
    const char* item;
    int item_x;
    int bar_x;  // -1 none
};
constexpr SelectorRow SELECTOR[EQ_BANDS + 1] = {
    {"    1 2 3 4 EXIT", "HPF", 0, -1}, {"HPF   2 3 4 EXIT", "1", 32, 31}, {"HPF 1   3 4 EXIT", "2", 48, 47},
    {"HPF 1 2   4 EXIT", "3", 64, 63},  {"HPF 1 2 3   EXIT", "4", 80, 79}, {"HPF 1 2 3 4", "EXIT", 96, 95},
};

void draw_selector() {
    const SelectorRow& row = SELECTOR[state.selected];
    gfx_set_colour(COLOUR_WHITE);
    gfx_text(row.text, 0, 10);
    gfx_text_inverted(row.item, row.item_x, 10);
    if (row.bar_x >= 0) gfx_vline(row.bar_x, 10, 8, COLOUR_WHITE);
}

void knob_unless_caught(int which, int x, float value) {
    if (state.pickups[which] != PICKUP_CAUGHT) gfx_knob(x, 96, value);
}

void draw_values(const EqBand& band) {
    char freq[6], gain[5], q[5];
    eq_value_texts(band, freq, gain, q);
    gfx_set_colour(COLOUR_WHITE);
    knob_unless_caught(EQ_CONTROL_FREQ, 16, static_cast<float>(band.freq_knob));
    gfx_text("FREQ", 0, 112);
    gfx_text(freq, 0, 120);
    const bool has_gain = band.type == EQ_BELL || band.type == EQ_LOWSHELF || band.type == EQ_HIGHSHELF;
    const bool has_q = band.type == EQ_BELL || band.type == EQ_LOWPASS || band.type == EQ_HIGHPASS;
    if (has_gain) {
        knob_unless_caught(EQ_CONTROL_GAIN, 64, static_cast<float>(band.gain_knob));
        gfx_text("GAIN", 48, 112);
        gfx_text(gain, 48, 120);
    }
    if (has_q) {
        knob_unless_caught(EQ_CONTROL_Q, 112, static_cast<float>(band.res_knob));
        gfx_text(band.type == EQ_BELL ? "QFAC" : "RESO", 96, 112);
        gfx_text(q, 96, 120);
    }
    switch (band.type) {
        case EQ_BELL:
            gfx_text("MODE: BELL", 8, 20);
            break;
        case EQ_LOWSHELF:
            gfx_text("MODE: LOWSHELF", 8, 20);
            break;
        case EQ_HIGHSHELF:
            gfx_text("MODE: HIGHSHELF", 8, 20);
            break;
        case EQ_LOWPASS:
            gfx_text("MODE: LOWPASS", 8, 20);
            break;
        default:
            break;  // the high-pass has no mode to choose
    }
}

// Where the last moved pot (of the others) waits to be caught.
void draw_marker() {
    const PotActivity activity = pot_activity();
    if (!activity.marker) return;
    gfx_set_colour(COLOUR_WHITE);
    gfx_icon_lock(48, 60);
    gfx_knob(64, 64, static_cast<float>(activity.marker_position) * 0.01f);
}

// The first n characters of a printf result.
template <size_t N>
void cut(char (&out)[N], const char* format, double value, bool integer) {
    char text[32];
    if (integer)
        snprintf(text, sizeof text, "%i", static_cast<int>(value));
    else
        snprintf(text, sizeof text, format, value);
    memcpy(out, text, N - 1);
    out[N - 1] = '\0';
}

}  // namespace

void eq_value_texts(const EqBand& band, char (&freq)[6], char (&gain)[5], char (&q)[5]) {
    cut(freq, "%5.2f", band.freq, band.freq >= 1000.0);
    cut(gain, "%4.2f", band.gain_db, band.gain_db <= -10.0);
    cut(q, "%4.2f", band.q, false);
}

bool eq_draw(bool force, int slot) {
    slot = slot == SLOT_B ? SLOT_B : SLOT_A;
    follow(slot);
    if (state.confirm != EQ_CONFIRM_NONE) {
        // The box goes over the editor as last drawn, and is drawn again only when something changed.
        if (!force && eq_curve_changed.load(RELAXED) == 0) return false;
        draw_question();
        eq_curve_changed.store(0, RELAXED);
        return true;
    }
    if (!force && eq_curve_changed.load(RELAXED) == 0) return false;
    if (slot_swap_request.load(std::memory_order_acquire) != 0) return false;
    if (state.eq_rearm) rearm(slot);
    gfx_clear();
    gfx_set_colour(slot == SLOT_B ? COLOUR_SLOT_B : COLOUR_SLOT_A);
    gfx_glyph(slot == SLOT_B ? 'B' : 'A', 0, 0);
    // The editor shows the slot the player hears, and draws once the audio thread has swapped; but a swap
    // during a recording or an audition would split it, so then the screen's slot is edited unheard.
    if (active_slot.load(RELAXED) != slot && !busy()) {
        slot_swap_request.store(1, std::memory_order_release);
        eq_curve_changed.store(1, RELAXED);
        swap_asked = true;
        return false;
    }
    if (swap_asked) {
        // The main screen's status line still gives the other slot's length.
        swap_asked = false;
        show_len_text();
    }
    gfx_set_colour(COLOUR_WHITE);
    gfx_text("EQUALIZER", 16, 0);
    draw_curves(slot);
    draw_selector();
    if (state.selected < EQ_EXIT) draw_values(banks[slot].band[state.selected]);
    draw_marker();
    eq_curve_changed.store(0, RELAXED);
    return true;
}

void eq_turn(int steps) {
    if (state.confirm == EQ_CONFIRM_NO || state.confirm == EQ_CONFIRM_YES) {
        // While the question is shown a turn chooses the answer and nothing else.
        if (state.confirm == EQ_CONFIRM_NO && steps > 0) state.confirm = EQ_CONFIRM_YES;
        if (state.confirm == EQ_CONFIRM_YES && steps < 0) state.confirm = EQ_CONFIRM_NO;
        eq_curve_changed.store(1, RELAXED);
        return;
    }
    const int item = state.selected + steps;
    select(item < 0 ? EQ_EXIT : item % (EQ_EXIT + 1));
    band_changed(screen_slot());
}

void eq_release(bool shift_held) {
    const int slot = screen_slot();
    if (state.confirm == EQ_CONFIRM_NO) {
        state.confirm = EQ_CONFIRM_NONE;
        eq_curve_changed.store(1, RELAXED);  // the box goes at the next frame
        return;
    }
    if (state.confirm == EQ_CONFIRM_YES) {
        state.confirm = EQ_CONFIRM_NONE;
        eq_reset(slot);
        return;
    }
    if (shift_held) {
        state.confirm = EQ_CONFIRM_NO;
        eq_curve_changed.store(1, RELAXED);
        return;
    }
    if (state.selected >= EQ_EXIT) {
        // Each visit starts on the high-pass with the pots caught afresh at its first draw.
        state.eq_rearm = true;
        select(0);
        eq_curve_changed.store(1, RELAXED);
        screen_change(SCREEN_MENU);
        return;
    }
    if (state.selected > 0) {
        EqBandParams& band = preset_params.eq[slot].band[state.selected];
        band.type.store((band.type.load(RELAXED) + 1) % 4, RELAXED);
    }
    band_changed(slot);
}

void eq_control(int which, double position) {
    const int s = screen_id.load(RELAXED);
    if ((s != SCREEN_EQ_A && s != SCREEN_EQ_B) || state.selected >= EQ_EXIT || which < 0 || which > 2) return;
    const int slot = screen_slot();
    follow(slot);
    EqBand& band = banks[slot].band[state.selected];
    pickup_step(&state.pickups[which], position, knob_of(band, which));
    if (state.pickups[which] != PICKUP_CAUGHT) return;
    EqBandParams& params = preset_params.eq[slot].band[state.selected];
    switch (which) {
        case EQ_CONTROL_FREQ:
            params.freq_knob.store(position, RELAXED);
            break;
        case EQ_CONTROL_GAIN:
            params.gain_knob.store(position, RELAXED);
            break;
        default:
            params.res_knob.store(position, RELAXED);
            break;
    }
    follow(slot);
}

void eq_reset(int slot) {
    slot = slot == SLOT_B ? SLOT_B : SLOT_A;
    eq_params_reset(preset_params.eq[slot]);
    state.eq_rearm = true;
    follow(slot);
    eq_curve_changed.store(1, RELAXED);
}

bool eq_open(int slot) {
    if (active_slot.load(RELAXED) != slot && busy()) {
        debug_log(LOG_WARN, "EQ %c: the slots do not swap while recording or auditioning", slot ? 'B' : 'A');
        mcu_send_flash(3);
        return false;
    }
    eq_curve_changed.store(1, RELAXED);
    screen_change(slot == SLOT_B ? SCREEN_EQ_B : SCREEN_EQ_A);
    return true;
}

const EqEditorState& eq_editor_state() {
    return state;
}

const EqBank& eq_editor_bank(int slot) {
    return banks[slot == SLOT_B ? SLOT_B : SLOT_A];
}

void eq_editor_reset() {
    state = EqEditorState{};
    swap_asked = false;
    eq_selected_band.store(0, RELAXED);
    for (int slot = 0; slot < 2; ++slot) {
        banks[slot] = EqBank();
        follow(slot);
    }
}
