// Second-order filters of the chain: the five-band slot equaliser, the input high-pass, the detectors'
// low-pass, and the response curves the EQ editor draws.
#pragma once

#include <stdint.h>

#include <atomic>

#include "model/patch.h"

constexpr int EQ_CURVE_POINTS = 128;  // 40 Hz .. 19 638 Hz, logarithmic
constexpr int EQ_ROW_POINTS = 129;    // the curve points and a copy of the last one
constexpr int EQ_TOTAL = EQ_BANDS;    // index of the total in EqBank::rows
constexpr double EQ_SAMPLE_RATE = 48000.0;

// Display rows, counted from the top of the 128-pixel screen.
constexpr int EQ_ROW_TOP = 28;
constexpr int EQ_ROW_BOTTOM = 108;

// One biquad with knob-style parameters. A band belongs to the one thread that uses it: the audio thread
// filters with its own bands, the editor draws from its own; both follow the patch's EqParams.
struct EqBand {
    int type = EQ_BELL;
    double q = 0.999;                                                     // quality factor
    double freq = 20.0;                                                   // centre or corner, Hz
    double gain_db = 0.0;                                                 // bell and shelves
    double res_knob = 0.33;                                               // 0..1, gives q
    double freq_knob = 0.0;                                               // 0..1, gives freq
    double gain_knob = 0.5;                                               // 0..1, gives gain_db
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;              // normalised, a0 = 1
    double z1_left = 0.0, z2_left = 0.0, z1_right = 0.0, z2_right = 0.0;  // transposed direct form II
};

// One slot's equaliser: band 0 is the high-pass, bands 1..4 the equaliser. Curves are in display units
// (two per step, positive for cuts); rows[EQ_TOTAL] is the sum of the five bands.
struct EqBank {
    EqBank();  // the default bank
    EqBand band[EQ_BANDS];
    float curve[EQ_BANDS][EQ_CURVE_POINTS];
    int rows[EQ_BANDS + 1][EQ_ROW_POINTS];
};

// The detectors' low-pass: direct form I in double, used by one thread only.
struct LowpassSection {
    LowpassSection();  // 20 kHz, q 1
    double q = 1.0;
    double freq = 20000.0;
    double a0 = 1.0, a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double x0 = 0.0, x1 = 0.0, x2 = 0.0;  // last input and its history
    double y0 = 0.0, y1 = 0.0, y2 = 0.0;  // last output and its history
};

// Raised by every curve computation and every analyser result; the EQ editor clears it after drawing.
extern std::atomic<uint8_t> eq_curve_changed;

// Knob mappings.
double eq_freq_from_knob(double x);  // 20 .. 20000 Hz, cubic
double eq_q_from_knob(double x);     // 0.08 .. 10
double eq_gain_from_knob(double x);  // -18 .. +18 dB, 0.5 is flat

void eq_band_configure(EqBand& band, int type, double freq_knob, double res_knob, double gain_knob);
void eq_band_set_freq_knob(EqBand& band, double x);
void eq_band_set_res_knob(EqBand& band, double x);
void eq_band_set_gain_knob(EqBand& band, double x);
void eq_band_set_type(EqBand& band, int type);
// BELL -> LOWSHELF -> HIGHSHELF -> LOWPASS -> BELL; a HIGHPASS band would become LOWSHELF.
void eq_band_cycle_type(EqBand& band);
// The chain's input high-pass: Q 0.46656 at 9.77 Hz.
void eq_band_configure_input_highpass(EqBand& band);

// Audio thread: the five bands in series in double precision.
void eq_bank_process(EqBank& bank, float& left, float& right);
// Audio thread: one band, float in and out.
void eq_band_process_float(EqBand& band, float& left, float& right);

// Brings the bank's bands to the patch's knobs; only bands whose knobs differ are recomputed, and only a
// change of type clears a band's state. True when any band changed. Curves are left as they are.
bool eq_bank_follow(EqBank& bank, const EqParams& params);

void eq_bank_reset(EqBank& bank);
void eq_band_reset(EqBank& bank, int index);
void eq_curve_all(EqBank& bank);
// One band's curve and the total; an index outside 0..4 is a programming error.
void eq_band_curve(EqBank& bank, int index);
// Frequency of curve point i, Hz.
double eq_curve_freq(int i);

void lowpass_configure(LowpassSection& section, double freq, double q);
float lowpass_process(LowpassSection& section, double x);
