// The main screen: the active slot's waveform and envelope, its file name and letter, the clip and limiter
// indicators, the pickup marker, and the status line at the top. Main thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "model/status.h"

constexpr int HOLD_FRAMES = 30;  // an indicator stays lit this long after its cause ends

// The status line: the newest text from the status ring, or the slot's length after a render.
extern char status_text[STATUS_TEXT_BYTES];
extern bool status_changed;

// Takes every waiting text from the status ring; the newest becomes the status line. Once per frame.
void status_line_update();
// "LEN 1.234s": the active slot's length on the status line.
void show_len_text();
// A text of the main thread's own on the status line (the panel thread's texts come through the ring).
void status_show(const char* text);

// What the envelope overlay shows of a slot, seconds: computed each frame from the patch and the slot's
// length, so a change of either redraws it.
struct EnvelopeView {
    float seconds = 0.0f;  // the sample's length
    float start = 0.0f;    // pos_eff x length
    float fade = 0.0f;     // attack^3 x length
    float decay = 0.0f;    // 10 x release^3 x length
    float release = 0.0f;  // above 0.99 the decay is drawn flat
    bool operator==(const EnvelopeView&) const = default;
};
EnvelopeView envelope_view(int slot);

// Draws the slot (SLOT_A or SLOT_B) afresh: waveform, file name, then keeps it as the slot's frame cache.
void main_screen_render(int slot);
// The main screen's frame for the active slot; true when the frame changed and must be flushed.
bool main_screen_draw(bool force);
// The slot's waveform is drawn afresh the next time the slot is shown (the wave contrast changed).
void main_screen_mark_wave(int slot);
// Resets the indicator holds, the marker memory and both frame caches (start-up and tests).
void main_screen_reset();

// One channel's logarithmic peak plot, one bar per column, in band i of `channels` equal bands.
void plot_waveform(const float* samples, int n, int channels, int i, float scale, uint16_t colour);
// The same from peaks already taken per column (w of them).
void plot_wave_columns(const float* peaks, int w, int channels, int i, float scale, uint16_t colour);
// The envelope of the slot's display values: attack ramp from the start, then the decay ramp or a flat top.
void draw_envelope_overlay(const EnvelopeView& view);
// The waveform grey for wave contrast 0..3.
uint16_t waveform_colour(int contrast);
