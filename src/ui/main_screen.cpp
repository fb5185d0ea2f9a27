// The main screen: a frame cache per slot so that most frames only copy 32 KB and redraw the overlays.
#include "ui/main_screen.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "display/gfx.h"
#include "display/text.h"
#include "log/log.h"
#include "model/patch.h"
#include "model/settings.h"
#include "model/slot_view.h"
#include "panel/controls.h"
#include "storage/file_lists.h"
#include "ui/screensaver.h"

// The status line's text, shared between the status ring, status_show and the length shown after a
// render; it is drawn over the restored frame each time the overlays are drawn.
char status_text[STATUS_TEXT_BYTES];
bool status_changed = false;

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr int CACHE_PIXELS = 128 * 128;
constexpr float RELEASE_FLAT = 0.99f;  // above this the decay is longer than the screen: a flat top

// One full copy of the glass per slot: the waveform and file name without overlays, so a frame
// that only changes overlays copies this back instead of plotting again.
uint16_t frame_cache[2][CACHE_PIXELS];
EnvelopeView drawn_envelope[2];  // what the overlay showed last, per slot
bool pickup_shown = false;
// Frames left before a lit indicator goes out; -1 when idle. It reaches 0 once, which forces one
// redraw from the cache without the glyph.
int clip_hold = -1;
int limit_hold = -1;

// Any stored value other than SLOT_B reads as SLOT_A, so the value can index the two-entry arrays.
int active() {
    return active_slot.load(RELAXED) == SLOT_B ? SLOT_B : SLOT_A;
}

size_t cache_bytes() {
    // A negative frame length gives 0 bytes, and the result never exceeds one cache entry (128 x
    // 128 x 2 = 32768 bytes).
    return std::min(static_cast<size_t>(std::max(gfx_frame_length(), 0)), sizeof frame_cache[0]);
}

bool wave_marked[2] = {false, false};  // the menus changed how a slot's waveform is drawn

// Clears the slot's flags whatever else asks for the render, so one change renders once.
bool take_wave_change(int slot) {
    const bool marked = wave_marked[slot];
    wave_marked[slot] = false;
    return slot_views[slot].wave_changed.exchange(0, std::memory_order_acquire) != 0 || marked;
}

// Where the last moved control waits to be caught, in percent.
bool pickup_marker(float* position) {
    const PotActivity activity = pot_activity();
    if (activity.marker) *position = static_cast<float>(activity.marker_position);
    return activity.marker;
}

void restore_cache(int slot) {
    memcpy(gfx_pixels(), frame_cache[slot], cache_bytes());
}

void draw_file_name(int slot) {
    if (gfx_lines_per_screen() < 2) return;  // no room for a name on so small a screen
    const int index = preset_params.slot[slot].ir_index.load(RELAXED);
    // An index outside the current IR list draws no name rather than reading past the list.
    if (index < 0 || index >= num_ir_files.load(RELAXED)) return;
    const char* path = ir_files[index];
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    char line[2 * 64 + 1];
    // Up to two lines' worth of characters, capped by the buffer: with 16 characters a line, 32 of
    // the name are drawn two glyph rows above the bottom.
    const int limit = std::min(2 * gfx_chars_per_line(), static_cast<int>(sizeof line) - 1);
    snprintf(line, sizeof line, "%.*s", limit, name);
    gfx_text(line, 0, gfx_height() - 2 * gfx_glyph_height());
}

// One glyph in a colour of its own; the current colour is left as it was.
void glyph_in(unsigned char code, int x, int y, uint16_t colour) {
    const uint16_t saved = gfx_get_colour();
    gfx_set_colour(colour);
    gfx_glyph(code, x, y);
    gfx_set_colour(saved);
}

void draw_main_overlays(int slot, float pickup_position) {
    // The view is kept so that the next main_screen_draw can compare it and notice a patch or
    // length change.
    drawn_envelope[slot] = envelope_view(slot);
    draw_envelope_overlay(drawn_envelope[slot]);
    gfx_text(status_text, 0, 0);
    status_changed = false;
    // A clip outranks a limit: both share the same cell, and only one glyph is drawn there.
    if (clip_hold > 0)
        glyph_in('C', 120, 8, COLOUR_CLIP);
    else if (limit_hold > 0)
        glyph_in('C', 120, 8, COLOUR_LIMIT);
    const char id = slot_views[slot].id;
    glyph_in(static_cast<unsigned char>(id), 112, 8, id == 'A' ? COLOUR_SLOT_A : COLOUR_SLOT_B);
    if (pickup_shown) {
        gfx_icon_lock(gfx_width() / 2 - 16, gfx_height() / 2 - 4);
        // The marker position arrives in percent, and the knob takes 0..1.
        gfx_knob(64, 64, pickup_position * 0.01f);
    }
}

}  // namespace

EnvelopeView envelope_view(int slot) {
    const SlotParams& p = preset_params.slot[slot];
    const float seconds = slot_views[slot].ir_seconds.load(RELAXED);
    const float attack = p.attack.load(RELAXED);
    const float release = p.release.load(RELAXED);
    EnvelopeView v;
    v.seconds = seconds;
    v.start = p.pos_eff.load(RELAXED) * seconds;
    // Cubic curves: with attack 0.5, release 0.5 and a 2 s sample, the fade is 0.25 s and the
    // decay is 10 x 0.125 x 2 = 2.5 s.
    v.fade = attack * attack * attack * seconds;
    v.decay = 10.0f * release * release * release * seconds;
    v.release = release;
    return v;
}

void status_line_update() {
    char text[STATUS_TEXT_BYTES];
    bool taken = false;
    // The ring is drained each call and only the last text popped is kept.
    while (status_pop(text, sizeof text))
        taken = true;
    if (taken) memcpy(status_text, text, sizeof status_text);
    status_changed = taken;
}

void status_show(const char* text) {
    snprintf(status_text, sizeof status_text, "%s", text);
    status_changed = true;
}

void show_len_text() {
    snprintf(status_text, sizeof status_text, "LEN %02.3fs", slot_views[active()].ir_seconds.load(RELAXED));
    status_changed = true;
}

uint16_t waveform_colour(int contrast) {
    if (contrast < 0 || contrast > 3) {
        debug_log(LOG_WARN, "corrupt wave contrast setting! [%d], using [%d]", contrast, CONTRAST_START);
        contrast = CONTRAST_START;
    }
    // Each contrast step doubles the single bit set in every colour field: contrast 0 gives 0x1082
    // and contrast 3 gives 0x8410.
    return static_cast<uint16_t>((2 << (contrast + 6)) | (2 << (contrast + 11)) | (2 << contrast));
}

void plot_waveform(const float* samples, int n, int channels, int i, float scale, uint16_t colour) {
    const int w = gfx_width();
    // The peak buffer is on the stack and has room for only 512 columns.
    if (n < 2 || channels < 1 || w <= 0 || w > 512) return;
    float peaks[512];
    wave_column_peaks(samples, n, w, peaks);
    plot_wave_columns(peaks, w, channels, i, scale, colour);
}

void plot_wave_columns(const float* peaks, int w, int channels, int i, float scale, uint16_t colour) {
    if (channels < 1 || w <= 0 || w > 512) return;
    // Each channel gets an equal band of h rows, and band i ends on row h x (i + 1) - 1. With two
    // channels and 128 rows, band 1 ends on row 127.
    const int h = gfx_height() / channels;
    const int bottom = h * (i + 1) - 1;
    float ylog[512];
    // The gain e^h spreads the logarithm over about h units for a full-scale peak. Near-silent
    // columns fall below 1 and are left out of the min and max.
    const double gain = exp(static_cast<double>(h));
    double max = -1.0;
    double min = 1000.0;
    for (int x = 0; x < w; ++x) {
        const float peak = peaks[x];
        ylog[x] = static_cast<float>(log(1.0 + gain * peak));
        if (ylog[x] < 1.0f) {
            debug_log(LOG_WARN, "ylog low! [%f] max [%f]", ylog[x], peak);
            continue;
        }
        max = std::max(max, static_cast<double>(ylog[x]));
        min = std::min(min, static_cast<double>(ylog[x]));
    }
    // A flat plot (or none in range) has no span to scale by: its columns stand one row high.
    const double span = max > min ? max - min : 0.0;
    for (int x = 0; x < w; ++x) {
        // The lowest kept column maps to 1 and the highest to h + 1. The result is then clipped to
        // h - 1 and scaled by the slot's peak ratio.
        const double t = span > 0.0 ? trunc((ylog[x] - min) * h / span + 1.0) : 1.0;
        float height;
        if (t < 0.0)
            height = 0.0f;
        else if (t >= h)
            height = static_cast<float>(h - 1) * scale;
        else
            height = static_cast<float>(t) * scale;
        if (static_cast<int>(height) == 0) continue;
        // With h = 64, band 0 and a height of 10, the bar runs from row 54 to row 63 inclusive.
        const int top = static_cast<int>(static_cast<float>(h * (i + 1)) - height);
        gfx_vline(x, top, bottom - top + 1, colour);
    }
}

void draw_envelope_overlay(const EnvelopeView& v) {
    const float length = v.seconds;
    // This also returns on a NaN length, since the comparison is then false.
    if (!(length > 0.0f)) return;
    const float w1 = static_cast<float>(gfx_width() - 1);
    const int h = gfx_height();
    const int m = static_cast<int>(w1 * v.start / length);
    const int o = m + static_cast<int>(w1 * v.fade / length);
    // The attack ramp rises from the bottom at the start position to the top, fade seconds later.
    gfx_line(m, h - 1, o, 0, COLOUR_SLOT_A);
    if (v.release > RELEASE_FLAT)
        gfx_line(o, 0, gfx_width() - 1 + m, 0, COLOUR_SLOT_A);
    else
        gfx_line(o, 0, static_cast<int>(w1 * v.decay / length + static_cast<float>(o)), h - 1, COLOUR_SLOT_A);
}

// The slot value is clamped to A or B first. The cache copy is taken before the status text is
// set, so the cache never holds overlays.
void main_screen_render(int slot) {
    slot = slot == SLOT_B ? SLOT_B : SLOT_A;
    const SlotView& view = slot_views[slot];
    gfx_clear();
    const uint16_t colour = waveform_colour(system_settings.contrast.load(RELAXED));
    const int channels = view.channels.load(RELAXED);
    const int frames = view.ir_nfram.load(RELAXED);
    // The compute thread keeps the per-column peaks; the source itself may be rewritten at any time.
    if (frames >= 2 && gfx_width() == WAVE_COLUMNS) {
        float peaks[WAVE_COLUMNS];
        for (int c = 0; c < channels && c < IR_CHANNELS; ++c) {
            for (int x = 0; x < WAVE_COLUMNS; ++x)
                peaks[x] = view.wave_peaks[c][x].load(RELAXED);
            plot_wave_columns(peaks, WAVE_COLUMNS, channels, c, view.peak_ratio[c].load(RELAXED), colour);
        }
    }
    draw_file_name(slot);
    memcpy(frame_cache[slot], gfx_pixels(), cache_bytes());
    show_len_text();
}

bool main_screen_draw(bool force) {
    const int slot = active();
    // The holds tick down once a frame and are refilled to HOLD_FRAMES while their cause lasts.
    if (clip_hold >= 0) --clip_hold;
    if (limit_hold >= 0) --limit_hold;
    const bool clipping = output_clip.load(RELAXED) != 0;
    const bool limiting = limiter_active.load(RELAXED) != 0;
    if (clipping) clip_hold = HOLD_FRAMES;
    if (limiting) limit_hold = HOLD_FRAMES;
    float position = 0.0f;
    const bool pickup = pickup_marker(&position);

    // When the pickup marker appears or goes, an indicator's hold runs out, or the envelope
    // differs from the one drawn, the frame is rebuilt from the cache, or from a fresh render when
    // one is due.
    const bool event = pickup != pickup_shown || clip_hold == 0 || limit_hold == 0 ||
                       !(envelope_view(slot) == drawn_envelope[slot]);
    if (event) {
        pickup_shown = pickup;
        if (take_wave_change(slot) || saver_redraw())
            main_screen_render(slot);
        else
            restore_cache(slot);
        draw_main_overlays(slot, position);
        return true;
    }
    // This is read before any overlay drawing clears status_changed.
    const bool asked = force || status_changed;
    if (take_wave_change(slot) || saver_redraw()) {
        // The new waveform never reaches the glass without its envelope, letter and status line.
        main_screen_render(slot);
        draw_main_overlays(slot, position);
        return true;
    }
    if (asked) {
        restore_cache(slot);
        draw_main_overlays(slot, position);
        return true;
    }
    // While the cause lasts, the overlays are drawn over the last frame without restoring it, and
    // each such frame reports a change.
    if (clipping || limiting) {
        draw_main_overlays(slot, position);
        return true;
    }
    return false;
}

void main_screen_mark_wave(int slot) {
    // Any slot value other than SLOT_B marks slot A.
    wave_marked[slot == SLOT_B ? SLOT_B : SLOT_A] = true;
}

void main_screen_reset() {
    wave_marked[0] = wave_marked[1] = false;
    // Zeroed caches show a blank frame until the next render fills them.
    memset(frame_cache, 0, sizeof frame_cache);
    drawn_envelope[0] = drawn_envelope[1] = EnvelopeView{};
    pickup_shown = false;
    clip_hold = -1;
    limit_hold = -1;
    status_text[0] = '\0';
    status_changed = false;
}
