// Coefficients, processing and response curves of the chain's second-order sections, all in double.
#include "dsp/eq.h"

#include <assert.h>
#include <math.h>

// Set to 1 whenever the EQ rows or the analyser rows are recomputed; nothing in this file lowers
// it.
std::atomic<uint8_t> eq_curve_changed{0};

namespace {

constexpr auto RELAXED = std::memory_order_relaxed;
constexpr double LN10_OVER_20 = 0.1151292546497023;  // V = exp(|g| x this) = 10^(|g|/20)
constexpr double SQRT2 = 1.41421356237;
constexpr double CURVE_STEP = 0.04879016416943205;  // ln(19638 / 40) / 127
constexpr double DISPLAY_PER_NEPER = 8.65617;
constexpr double TWO_PI_OVER_RATE = 0.00013089969166666667;

void store_coefficients(EqBand& band, double b0, double b1, double b2, double a1, double a2) {
    band.b0 = b0;
    band.b1 = b1;
    band.b2 = b2;
    band.a1 = a1;
    band.a2 = a2;
}

// Bilinear sections: k = tan(π f / fs) prewarps the frequency, v is the linear gain for |gain_db|
// (6 dB gives about 1.995), and c, f and m are the √2 Butterworth polynomials the shelves share.
// Each branch divides by its own a0, so run can treat a0 as 1.
void update_coefficients(EqBand& band) {
    const double q = band.q;
    const double gain = band.gain_db;
    const double k = tan(M_PI * band.freq / EQ_SAMPLE_RATE);
    const double k2 = k * k;
    const double v = exp(fabs(gain) * LN10_OVER_20);
    const double sv = sqrt(2.0 * v);
    const double c = 1.0 + SQRT2 * k + k2;
    const double f = 1.0 - SQRT2 * k + k2;
    const double m = 2.0 * (k2 - 1.0);
    // A cut swaps the boost's numerator and denominator, so a cut of g dB is the exact inverse of
    // a boost of g dB; 0 dB counts as a boost and gives v = 1, a flat response.
    const bool boost = gain >= 0.0;
    switch (band.type) {
        case EQ_BELL:
            if (boost) {
                const double d = 1.0 + k / q + k2;
                store_coefficients(band, (1.0 + v * k / q + k2) / d, m / d, (1.0 - v * k / q + k2) / d, m / d,
                                   (1.0 - k / q + k2) / d);
            } else {
                const double d = 1.0 + v * k / q + k2;
                store_coefficients(band, (1.0 + k / q + k2) / d, m / d, (1.0 - k / q + k2) / d, m / d,
                                   (1.0 - v * k / q + k2) / d);
            }
            break;
        // The shelves ignore q; their slope comes from the fixed √2 and sv terms.
        case EQ_LOWSHELF:
            if (boost) {
                store_coefficients(band, (1.0 + sv * k + v * k2) / c, 2.0 * (v * k2 - 1.0) / c,
                                   (1.0 - sv * k + v * k2) / c, m / c, f / c);
            } else {
                const double d = 1.0 + sv * k + v * k2;
                store_coefficients(band, c / d, m / d, f / d, 2.0 * (v * k2 - 1.0) / d,
                                   (1.0 - sv * k + v * k2) / d);
            }
            break;
        case EQ_HIGHSHELF:
            if (boost) {
                store_coefficients(band, (v + k2 + sv * k) / c, 2.0 * (k2 - v) / c, (v + k2 - sv * k) / c,
                                   m / c, f / c);
            } else {
                const double d = v + k2 + sv * k;
                store_coefficients(band, c / d, m / d, f / d, 2.0 * (k2 - v) / d, (v + k2 - sv * k) / d);
            }
            break;
        // The two passes ignore gain_db.
        case EQ_LOWPASS: {
            const double d = 1.0 + k / q + k2;
            store_coefficients(band, k2 / d, 2.0 * k2 / d, k2 / d, m / d, (1.0 - k / q + k2) / d);
            break;
        }
        case EQ_HIGHPASS: {
            const double d = 1.0 + k / q + k2;
            store_coefficients(band, 1.0 / d, -2.0 / d, 1.0 / d, m / d, (1.0 - k / q + k2) / d);
            break;
        }
        default:
            break;  // an unknown type keeps the last coefficients
    }
}

// Transposed direct form II: two state words per channel.
inline double run(double x, double b0, double b1, double b2, double a1, double a2, double& z1, double& z2) {
    // y uses the state left by the previous sample before z1 and z2 are overwritten; the a terms
    // are subtracted, matching the sign of the stored a1 and a2.
    const double y = z1 + b0 * x;
    z1 = z2 + b1 * x - a1 * y;
    z2 = b2 * x - a2 * y;
    return y;
}

// Both channels share the coefficients but keep their own state, so left and right never mix.
inline void process_band(EqBand& band, double& left, double& right) {
    left = run(left, band.b0, band.b1, band.b2, band.a1, band.a2, band.z1_left, band.z2_left);
    right = run(right, band.b0, band.b1, band.b2, band.a1, band.a2, band.z1_right, band.z2_right);
}

void clear_state(EqBand& band) {
    band.z1_left = band.z2_left = band.z1_right = band.z2_right = 0.0;
}

// Display units: two per step of ln(magnitude) x 8.65617, positive for cuts, floored at -99 steps.
float band_value(const EqBand& band, double freq) {
    // |H|² at w, expanded into cosines of w and 2w, with the denominator's a0 taken as 1. A flat
    // band gives 0 (row 67); a 6 dB cut, magnitude about 0.5, gives ln 0.5 × 8.65617 × -2 ≈ +12,
    // row 79.
    const double b0 = band.b0, b1 = band.b1, b2 = band.b2, a1 = band.a1, a2 = band.a2;
    const double w = 2.0 * M_PI * freq / EQ_SAMPLE_RATE;
    const double n =
        b0 * b0 + b1 * b1 + b2 * b2 + 2.0 * b1 * (b0 + b2) * cos(w) + 2.0 * b0 * b2 * cos(2.0 * w);
    const double d = 1.0 + a1 * a1 + a2 * a2 + 2.0 * a1 * (1.0 + a2) * cos(w) + 2.0 * a2 * cos(2.0 * w);
    const double magnitude = sqrt(n / d);
    // A stopband near zero would send the log towards minus infinity; the floor caps the value at
    // 198, which row_of puts on the bottom row anyway.
    return static_cast<float>(fmax(log(magnitude) * DISPLAY_PER_NEPER, -99.0) * -2.0);
}

// Values from -39.5 to 40.5 map to rows 28 to 108, with 0 on row 67; cuts, being positive, move
// towards EQ_ROW_BOTTOM.
int row_of(float v) {
    if (v < -39.5f) return EQ_ROW_TOP;
    if (v > 40.5f) return EQ_ROW_BOTTOM;
    return static_cast<int>(v + 67.5f);
}

void compute_band_curve(EqBank& bank, int index) {
    int* rows = bank.rows[index];
    for (int i = 0; i < EQ_CURVE_POINTS; ++i) {
        const float v = band_value(bank.band[index], eq_curve_freq(i));
        bank.curve[index][i] = v;
        rows[i] = row_of(v);
    }
    // The row array holds one more entry than the curve; that entry repeats the last point.
    rows[EQ_CURVE_POINTS] = rows[EQ_CURVE_POINTS - 1];
}

// Values are proportional to log magnitude, so adding them per point gives the log of the
// cascade's product of magnitudes; it reads each band's stored curve, so those curves must already
// be current.
void compute_total(EqBank& bank) {
    int* rows = bank.rows[EQ_TOTAL];
    for (int i = 0; i < EQ_CURVE_POINTS; ++i) {
        float total = 0.0f;
        for (int b = 0; b < EQ_BANDS; ++b)
            total += bank.curve[b][i];
        rows[i] = row_of(total);
    }
    rows[EQ_CURVE_POINTS] = rows[EQ_CURVE_POINTS - 1];
    eq_curve_changed.store(1, RELAXED);
}

void apply_default(EqBand& band, int index) {
    const EqBandDefault& d = EQ_DEFAULTS[index];
    eq_band_configure(band, d.type, d.freq_knob, d.res_knob, d.gain_knob);
}

}  // namespace

// Every bank starts on the default bands with all curves computed, which also raises
// eq_curve_changed.
EqBank::EqBank() {
    eq_bank_reset(*this);
}

// Builds its coefficients from the freq and q fields the section already holds.
LowpassSection::LowpassSection() {
    lowpass_configure(*this, freq, q);
}

// Cubic taper: knob 0 gives 20 Hz, 0.5 gives 2517.5 Hz and 1 gives 20 kHz, so the lower half of
// the knob covers the low octaves.
double eq_freq_from_knob(double x) {
    return 20.0 + 19980.0 * x * x * x;
}

// Knob 0 gives Q 0.08, 0.75 gives 5.12 and 1 gives 10.
double eq_q_from_knob(double x) {
    const double r = x + 0.25;
    return 5.12 * r * r * r;
}

// Linear: knob 0 gives -18 dB, 0.5 gives 0 dB and 1 gives +18 dB.
double eq_gain_from_knob(double x) {
    return 36.0 * x - 18.0;
}

// Unlike the single-knob setters, a full configure clears the state, so the band starts from
// silence.
void eq_band_configure(EqBand& band, int type, double freq_knob, double res_knob, double gain_knob) {
    band.freq_knob = freq_knob;
    band.res_knob = res_knob;
    band.gain_knob = gain_knob;
    band.freq = eq_freq_from_knob(freq_knob);
    band.q = eq_q_from_knob(res_knob);
    band.gain_db = eq_gain_from_knob(gain_knob);
    band.type = type;
    clear_state(band);
    update_coefficients(band);
}

// Knob changes keep the state, so turning a knob does not click.
void eq_band_set_freq_knob(EqBand& band, double x) {
    band.freq_knob = x;
    band.freq = eq_freq_from_knob(x);
    update_coefficients(band);
}

void eq_band_set_res_knob(EqBand& band, double x) {
    band.res_knob = x;
    band.q = eq_q_from_knob(x);
    update_coefficients(band);
}

void eq_band_set_gain_knob(EqBand& band, double x) {
    band.gain_knob = x;
    band.gain_db = eq_gain_from_knob(x);
    update_coefficients(band);
}

void eq_band_set_type(EqBand& band, int type) {
    band.type = type;
    clear_state(band);
    update_coefficients(band);
}

// The type wraps after 3 back to 0; the change clears the state through eq_band_set_type.
void eq_band_cycle_type(EqBand& band) {
    eq_band_set_type(band, (band.type + 1) % 4);
}

bool eq_bank_follow(EqBank& bank, const EqParams& params) {
    bool changed = false;
    for (int i = 0; i < EQ_BANDS; ++i) {
        EqBand& band = bank.band[i];
        const EqBandParams& p = params.band[i];
        const int type = p.type.load(RELAXED);
        // Each parameter is its own relaxed load, so values written together elsewhere can arrive
        // over two calls; the exact comparison below picks up the rest on the next call.
        const double freq = p.freq_knob.load(RELAXED), res = p.res_knob.load(RELAXED),
                     gain = p.gain_knob.load(RELAXED);
        if (type == band.type && freq == band.freq_knob && res == band.res_knob && gain == band.gain_knob)
            continue;
        // Only a type change clears the state; knob changes keep it, as the single setters do.
        if (type != band.type) clear_state(band);
        band.type = type;
        band.freq_knob = freq;
        band.res_knob = res;
        band.gain_knob = gain;
        band.freq = eq_freq_from_knob(freq);
        band.q = eq_q_from_knob(res);
        band.gain_db = eq_gain_from_knob(gain);
        update_coefficients(band);
        changed = true;
    }
    // True when any band changed; curves and rows are left as they were, so they only follow
    // through eq_curve_all or eq_band_curve.
    return changed;
}

void eq_band_configure_input_highpass(EqBand& band) {
    // Knob -0.08 lies below the taper's range: 20 + 19980 × (-0.000512) ≈ 9.77 Hz, with Q = 5.12 ×
    // 0.45³ ≈ 0.467; the 0 dB gain is ignored by a highpass.
    eq_band_configure(band, EQ_HIGHPASS, -0.08, 0.2, 0.5);
}

// The bands run in array order in double, with a single rounding to float at the end.
void eq_bank_process(EqBank& bank, float& left, float& right) {
    double l = left;
    double r = right;
    for (EqBand& band : bank.band)
        process_band(band, l, r);
    left = static_cast<float>(l);
    right = static_cast<float>(r);
}

void eq_band_process_float(EqBand& band, float& left, float& right) {
    double l = left;
    double r = right;
    process_band(band, l, r);
    left = static_cast<float>(l);
    right = static_cast<float>(r);
}

void eq_bank_reset(EqBank& bank) {
    for (int i = 0; i < EQ_BANDS; ++i)
        apply_default(bank.band[i], i);
    eq_curve_all(bank);
}

void eq_band_reset(EqBank& bank, int index) {
    // The assert stops debug builds; the check still keeps builds without asserts from indexing
    // past the bank.
    assert(index >= 0 && index < EQ_BANDS);
    if (index < 0 || index >= EQ_BANDS) return;
    apply_default(bank.band[index], index);
    eq_band_curve(bank, index);
}

void eq_curve_all(EqBank& bank) {
    for (int i = 0; i < EQ_BANDS; ++i)
        compute_band_curve(bank, i);
    // Every band's curve must be current before compute_total sums them, so the bands come first.
    compute_total(bank);
}

void eq_band_curve(EqBank& bank, int index) {
    assert(index >= 0 && index < EQ_BANDS);
    if (index < 0 || index >= EQ_BANDS) return;
    compute_band_curve(bank, index);
    compute_total(bank);
}

double eq_curve_freq(int i) {
    // Point 0 is 40 Hz and point 127 is 19638 Hz, evenly spaced on a log scale, each about 5%
    // above the last.
    return 40.0 * exp(i * CURVE_STEP);
}

void lowpass_configure(LowpassSection& s, double freq, double q) {
    // Frequencies below 1 Hz are raised to 1, which keeps w above zero.
    s.freq = freq < 1.0 ? 1.0 : freq;
    s.q = q;
    const double w = TWO_PI_OVER_RATE * s.freq;
    // The 0.001 keeps alpha finite at Q 0, where the section acts like one slow, heavily damped pole.
    const double alpha = sin(w) / (2.0 * q + 0.001);
    const double cw = cos(w);
    // Every coefficient is divided by a0 = 1 + alpha; a0 is kept in the section, but
    // lowpass_process never reads it.
    s.a0 = 1.0 + alpha;
    s.b0 = (1.0 - cw) / 2.0 / s.a0;
    s.b1 = (1.0 - cw) / s.a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * cw / s.a0;
    s.a2 = (1.0 - alpha) / s.a0;
}

float lowpass_process(LowpassSection& s, double x) {
    // Direct form I: the last two inputs and outputs shift along after each sample, and x0 and y0
    // keep the current pair.
    const double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.x0 = x;
    s.y2 = s.y1;
    s.y1 = y;
    s.y0 = y;
    return static_cast<float>(y);
}
