// Second-order filters of the chain: the five-band slot equaliser, the input high-pass, the detectors'
// low-pass, and the response curves the EQ editor draws.
#pragma once

#include <stdint.h>

#include <atomic>

enum EqType : int { EQ_BELL = 0, EQ_LOWSHELF = 1, EQ_HIGHSHELF = 2, EQ_LOWPASS = 3, EQ_HIGHPASS = 4 };

constexpr int EQ_BANDS = 5;
constexpr int EQ_CURVE_POINTS = 128;  // 40 Hz .. 19 638 Hz, logarithmic
constexpr int EQ_ROW_POINTS = 129;    // the curve points and a copy of the last one
constexpr int EQ_TOTAL = EQ_BANDS;    // index of the total in EqBank::rows
constexpr double EQ_SAMPLE_RATE = 48000.0;

// Display rows, counted from the top of the 128-pixel screen.
constexpr int EQ_ROW_TOP = 28;
constexpr int EQ_ROW_BOTTOM = 108;

// One biquad with knob-style parameters. Setters run on the main or panel thread while the audio thread
// filters, so every shared field is a relaxed atomic; a sample may see old and new coefficients mixed.
// The state belongs to the thread that filters; other threads only ask for it to be cleared.
struct EqBand {
    std::atomic<int> type{EQ_BELL};
    std::atomic<double> q{0.999};                                     // quality factor
    std::atomic<double> freq{20.0};                                   // centre or corner, Hz
    std::atomic<double> gain_db{0.0};                                 // bell and shelves
    std::atomic<double> res_knob{0.33};                               // 0..1, gives q
    std::atomic<double> freq_knob{0.0};                               // 0..1, gives freq
    std::atomic<double> gain_knob{0.5};                               // 0..1, gives gain_db
    std::atomic<double> b0{1.0}, b1{0.0}, b2{0.0}, a1{0.0}, a2{0.0};  // normalised, a0 = 1
    std::atomic<uint8_t> clear_pending{0};                            // state to be zeroed before next sample
    double z1_left = 0.0, z2_left = 0.0, z1_right = 0.0, z2_right = 0.0;  // transposed direct form II
};

static_assert(std::atomic<double>::is_always_lock_free, "coefficients must be single-store words");

// One slot's equaliser: band 0 is the high-pass, bands 1..4 the equaliser. Curves are in display units
// (two per step, positive for cuts); rows[EQ_TOTAL] is the sum of the five bands.
struct EqBank {
    EqBank();  // the default bank
    EqBank(const EqBank&) = delete;
    EqBand band[EQ_BANDS];
    std::atomic<float> curve[EQ_BANDS][EQ_CURVE_POINTS];
    std::atomic<int> rows[EQ_BANDS + 1][EQ_ROW_POINTS];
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

void eq_bank_reset(EqBank& bank);
void eq_band_reset(EqBank& bank, int index);
void eq_curve_all(EqBank& bank);
// One band's curve and the total; an index outside 0..4 is FATAL.
void eq_band_curve(EqBank& bank, int index);
// Frequency of curve point i, Hz.
double eq_curve_freq(int i);

void lowpass_configure(LowpassSection& section, double freq, double q);
float lowpass_process(LowpassSection& section, double x);
