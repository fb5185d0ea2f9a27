// The signal chain. Targets are read once per period and reached by straight-line ramps across it, so no
// parameter change clicks; convolver work happens once per 64 frames at the quantum boundary.
#include "audio/signal_chain.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>

#include <assert.h>

#include "convolution/conv_system.h"
#include "dsp/analyser.h"
#include "dsp/eq.h"
#include "dsp/predelay.h"
#include "log/log.h"
#include "model/patch.h"

namespace {

// Relaxed order is enough for the patch values read here, since each is a single independent value
// taken once per period or per frame.
constexpr auto RELAXED = std::memory_order_relaxed;
// One frame at 48 kHz; advance_fade uses it to turn a per-second fade rate into a per-frame step.
constexpr double FRAME_SECONDS = 1.0 / 48000.0;
// quantise scales by 2^23-1, so every sample lands on a 24-bit step.
constexpr double QUANTISE_SCALE = 8388607.0;
// The reciprocal of QUANTISE_SCALE, so a sample at full scale maps back to 1.0.
constexpr double QUANTISE_INVERSE = 1.1920930376163597e-07;
constexpr double HALF_PI = 1.5707963267948966;
// Per-frame multiplier of the peak holds: 0.99995^48000 is about 0.09, so a held peak falls to
// roughly a tenth in one second.
constexpr double PEAK_DECAY = 0.99995;
// Below this the IR crossfade counts as finished; rotate_roles waits for it before taking a new
// response.
constexpr float FADE_REST = 0.0001f;

// Linear ramp from value toward target over one period; aim measures the step from the current
// value, so a ramp re-aimed midway starts from where it stands.
struct Ramp {
    float value = 0.0f;
    float step = 0.0f;
    float target = 0.0f;
    void aim(float t, int n) {
        target = t;
        // n is never 0 here because process returns before aim_period on an empty period; value 0
        // aimed at 1 over 64 frames gives a step of 1/64.
        step = (t - value) / static_cast<float>(n);
    }
    // The last frame lands on the target exactly, whatever the running sum's rounding.
    void advance(bool last) { value = last ? target : value + step; }
};

// A peak detector smoothed by two low-pass sections, with a derivative term that reacts ahead of the peak.
struct Detector {
    // Held input peak, decayed by PEAK_DECAY every frame.
    double peak = 0.0;
    LowpassSection lp1, lp2;
    float y = 0.0f;
    // The last frame's smoothed value, for the derivative term in detect.
    float previous_y = 0.0f;
    // A second peak hold on detect's output; only the limiters use it.
    double peak2 = 0.0;
};

struct SlotChain {
    PredelayLine left, right;
    float predelay_ms = 0.0f;  // the target the lines were last sent to
    EqBank eq;                 // follows the patch's knobs for this slot
    // Not in advance_ramps: the loop in process advances both width ramps itself.
    Ramp width;
};

// The convolvers that take input and give output this period; a null one is neither fed nor read.
struct Participants {
    PartitionedConvolver* active = nullptr;
    PartitionedConvolver* previous = nullptr;
};

SlotChain slot_chain[2];
// Applied to both channels right after quantise, before the envelope follower.
EqBand input_highpass;
// Envelope follower on the input's mono mix; its output decides the gate once per period.
Detector follower;
Detector limiter_left, limiter_right;
// gate_ramp at 1 means closed, since process uses 1 - gate_ramp.value as the opening.
Ramp bypass_a_ramp, bypass_b_ramp, dry_ramp, wet_a_ramp, wet_b_ramp, xfade_ramp, input_ramp, gate_ramp;
// Starts at 1 so the first period's gate decision opens unless the threshold lies above full
// scale.
float envelope_value = 1.0f;
float gate_threshold = 0.0f;
// Frame position in the 64-frame convolver quantum, kept across periods so a period that is not a
// multiple of 64 still hands the convolvers whole quanta.
int block_pos = 0;
// Next frame to write in the input_history ring.
int history_pos = 0;

void detector_reset(Detector& d) {
    // Reset by value, then both sections are configured again, so every detector starts with the
    // same sections and zero state.
    d = Detector{};
    lowpass_configure(d.lp1, 2000.0, 0.0);
    lowpass_configure(d.lp2, 2000.0, 0.0);
}

// Truncates toward zero onto the 24-bit grid: 0.5 scales to 4194303.5, converts to 4194303 and
// comes back as 0.49999994.
float quantise(float x) {
    const double scaled = static_cast<double>(x) * QUANTISE_SCALE;
    // Saturating conversion: infinity and anything out of range end at full scale.
    const float q = scaled >= 2147483647.0    ? 2147483647.0f
                    : scaled <= -2147483648.0 ? -2147483648.0f
                    : scaled != scaled        ? 0.0f
                                              : static_cast<float>(static_cast<int32_t>(scaled));
    // Anything beyond one step of full scale becomes exactly ±1; error injection's infinity
    // saturates to 2147483647 and ends here as 1.0.
    if (q > QUANTISE_SCALE) return 1.0f;
    if (q < -QUANTISE_SCALE) return -1.0f;
    return static_cast<float>(q * QUANTISE_INVERSE);
}

bool running(const PartitionedConvolver* c) {
    return c->state() == CONV_RUNNING;
}

// At the start of a period: a waiting response takes over once no crossfade runs.
void rotate_roles(ConvSystem& s) {
    // No new response from the compute thread: the roles stay.
    if (!s.ir_ready.load(std::memory_order_acquire)) return;
    // Makes the current crossfade fall toward its rest, so a waiting response is taken over as
    // soon as the fade finishes.
    s.ir_fade_rate = -1.0f;
    if (s.ir_fade >= FADE_REST) return;
    // Three-way rotation: active becomes previous and fades out, the new standby becomes active,
    // and the old previous becomes the standby the compute thread builds next.
    PartitionedConvolver* old_previous = s.previous;
    s.previous = s.active;
    s.active = s.standby;
    s.standby = old_previous;
    // Fade 1 plays only the previous response (sin 1, cos 0); as it falls the new active one takes
    // over.
    s.ir_fade = 1.0f;
    // Clearing the flag hands the standby back: compute_step builds nothing while ir_ready is set.
    s.ir_ready.store(0, std::memory_order_release);
}

// A disabled slot gets no participants, so it is neither fed nor heard; the previous response
// takes part only while its fade is above 0.
Participants participants(ConvSystem& s, bool enabled) {
    Participants p;
    if (!enabled) return p;
    if (running(s.active)) p.active = s.active;
    if (s.ir_fade > 0.0f && running(s.previous)) p.previous = s.previous;
    return p;
}

// Input goes into each participant's buffer at block_pos; the convolvers process the whole quantum
// at the boundary.
void feed(const Participants& p, float left, float right) {
    for (PartitionedConvolver* c : {p.active, p.previous}) {
        if (!c) continue;
        c->inpdata(0)[block_pos] = left;
        c->inpdata(1)[block_pos] = right;
    }
}

void advance_fade(ConvSystem& s) {
    const double slew = s.params->slew.load(RELAXED);
    // With rate -1 and a slew of 0.5 s the fade falls from 1 to 0 in 24000 frames.
    double fade = s.ir_fade + s.ir_fade_rate * FRAME_SECONDS / slew;
    if (fade < 0.0) {
        fade = 0.0;
        // Once at rest the rate stops, until rotate_roles sets it again.
        s.ir_fade_rate = 0.0f;
    }
    // The fade only falls; anything above 1 is a fault of this file, never of the player's values.
    assert(fade <= 1.0);
    s.ir_fade = static_cast<float>(std::min(fade, 1.0));
}

// One slot's output at block_pos, crossfaded between its previous and active response.
void slot_output(const ConvSystem& s, const Participants& p, float gain, float* left, float* right) {
    // Equal-power crossfade: at fade 0.5 both gains are cos(π/4), about 0.707.
    const float angle = static_cast<float>(s.ir_fade * HALF_PI);
    const float ga = cosf(angle), gp = sinf(angle);
    float l = 0.0f, r = 0.0f;
    if (p.active) {
        l += ga * p.active->outdata(0)[block_pos];
        r += ga * p.active->outdata(1)[block_pos];
    }
    if (p.previous) {
        l += gp * p.previous->outdata(0)[block_pos];
        r += gp * p.previous->outdata(1)[block_pos];
    }
    *left = gain * l;
    *right = gain * r;
}

// Width: w 0 is mono, 1 leaves the image, 4 (width 2 squared) widens; s keeps the level.
void widen(float w, float wet, float l, float r, float* out_l, float* out_r) {
    // k mixes in the other channel: w 0 gives k 1 and s 0.5, the plain mono average; w 4 gives k
    // -0.6 and s 2.5, square-rooted to about 1.58 so the widening boosts less.
    const float k = (1.0f - w) / (1.0f + w);
    float s = 1.0f / (1.0f + k);
    if (s > 1.0f) s = sqrtf(s);
    *out_l = wet * s * (l + k * r);
    *out_r = wet * s * (r + k * l);
}

float detect(Detector& d, double x, double derivative_gain) {
    d.y = lowpass_process(d.lp2, lowpass_process(d.lp1, x));
    // The derivative term adds derivative_gain times the per-frame rise of y, so the estimate runs
    // ahead of a rising peak.
    const float e = d.y + (d.y - d.previous_y) * static_cast<float>(derivative_gain);
    d.previous_y = d.y;
    return e;
}

void aim_period(int n) {
    const uint8_t ba = bypass_a.load(RELAXED), bb = bypass_b.load(RELAXED);
    bypass_a_ramp.aim(ba, n);
    bypass_b_ramp.aim(bb, n);
    // Both slots bypassed: the dry signal plays at full level whatever the patch says.
    float dry = (ba == 1 && bb == 1) ? 1.0f : preset_params.dry.load(RELAXED);
    // Only DRY_MIX mixes the dry signal into the output.
    if (preset_params.dry_mode.load(RELAXED) != DRY_MIX) dry = 0.0f;
    dry_ramp.aim(dry, n);
    const int threshold = preset_params.threshold.load(RELAXED);
    // Threshold is taken in dB relative to 81: 61 gives 10^(-20/20) = 0.1; 0 turns the gate off.
    gate_threshold = threshold == 0 ? 0.0f : powf(10.0f, static_cast<float>(threshold - 81) / 20.0f);
    // Decided once per period from the envelope at the end of the previous period, then ramped
    // across this one.
    gate_ramp.aim(envelope_value < gate_threshold ? 1.0f : 0.0f, n);
    for (int s = 0; s < 2; ++s)
        slot_chain[s].width.aim(preset_params.slot[s].width_sq.load(RELAXED), n);
    wet_a_ramp.aim(preset_params.slot[SLOT_A].wet_eff.load(RELAXED), n);
    wet_b_ramp.aim(preset_params.slot[SLOT_B].wet_eff.load(RELAXED), n);
    xfade_ramp.aim(xfade_eff.load(RELAXED), n);
    input_ramp.aim(input_level_eff.load(RELAXED), n);
}

void advance_ramps(bool last) {
    // Advanced before each frame's use, so the first frame is already one step along and the last
    // sits on the target.
    for (Ramp* r : {&bypass_a_ramp, &bypass_b_ramp, &dry_ramp, &wet_a_ramp, &wet_b_ramp, &xfade_ramp,
                    &input_ramp, &gate_ramp})
        r->advance(last);
}

// The result comes from slot A's convolvers, the previous one overriding the active one; any
// convolver running in slot B forces the result to 0.
int run_convolvers(const Participants& a, const Participants& b) {
    int result = 0;
    for (PartitionedConvolver* c : {a.active, a.previous})
        if (c) result = c->process();
    for (PartitionedConvolver* c : {b.active, b.previous}) {
        if (!c) continue;
        c->process();
        result = 0;
    }
    return result;
}

void swap_slots() {
    const int was_active = active_slot.load(RELAXED);
    active_slot.store(other_slot.load(RELAXED), RELAXED);
    other_slot.store(was_active, RELAXED);
    // The request is cleared before the count moves, so a reader that sees the new count also sees
    // the request consumed.
    slot_swap_request.store(0, RELAXED);
    // The panel thread re-targets its pickups and the main loop redraws when they see the count move.
    slot_swaps.fetch_add(1, std::memory_order_release);
}

// The patch's values that need work of the chain's own when they change.
void follow_patch() {
    for (int s = 0; s < 2; ++s) {
        SlotChain& c = slot_chain[s];
        const float predelay = preset_params.slot[s].predelay_target.load(RELAXED);
        // Compared with the target last sent, so the lines get a new time only when the patch
        // changes it.
        if (predelay != c.predelay_ms) {
            c.predelay_ms = predelay;
            predelay_request_time(c.left, predelay / 1000.0f);
            predelay_request_time(c.right, predelay / 1000.0f);
        }
        eq_bank_follow(c.eq, preset_params.eq[s]);
    }
}

}  // namespace

int process(int n, const float* in_left, const float* in_right, float* out_left, float* out_right) {
    // Returning here keeps Ramp::aim from dividing by zero.
    if (n == 0) {
        debug_log(LOG_INFO, "process() empty period?");
        return 0;
    }
    if (slot_swap_request.load(std::memory_order_acquire)) {
        // A swap would split a take across the slots, or change the slot an audition plays: refused.
        if (recording.load(RELAXED) != 0 || audition.load(RELAXED) != 0) {
            // A refused swap is dropped, not deferred: it must be asked for again.
            slot_swap_request.store(0, RELAXED);
            debug_log(LOG_WARN, "slot swap refused while recording or auditioning");
        } else {
            swap_slots();
        }
    }
    follow_patch();
    // Rotation runs before participants are chosen, so a response taken over this period is fed
    // from its first frame.
    rotate_roles(conv_system_a);
    rotate_roles(conv_system_b);
    const bool b_on = b_enabled.load(RELAXED) != 0;
    const Participants pa = participants(conv_system_a, true);
    Participants pb = participants(conv_system_b, b_on);
    // Both slots resolving to one convolver would feed it twice per frame; slot B gives it up.
    if (pb.active && pb.active == pa.active) {
        debug_log(LOG_WARN, "active-passive swap incomplete!");
        pb.active = nullptr;
    }
    const int dry_mode = preset_params.dry_mode.load(RELAXED);
    aim_period(n);

    SlotParams& slot_a = preset_params.slot[SLOT_A];
    SlotParams& slot_b = preset_params.slot[SLOT_B];
    // Error injection feeds infinity into both channels; quantise turns it into full scale.
    const bool inject = error_injection.load(RELAXED) != 0;
    const bool analysing = analyser.fft.impl != nullptr;
    int result = 0;
    // Both flags are overwritten every frame, so what gets published describes the period's last
    // frame.
    uint8_t clip = 0, limiting = 0;
    for (int i = 0; i < n; ++i) {
        const bool last = i == n - 1;
        float l = inject ? INFINITY : in_left[i];
        float r = inject ? INFINITY : in_right[i];
        l = quantise(l);
        r = quantise(r);
        eq_band_process_float(input_highpass, l, r);

        const double m = fabs((static_cast<double>(l) + r) * 0.5);
        double x;
        // Peak hold: a new maximum is taken at once, otherwise the decaying held peak is used.
        if (m > follower.peak) {
            follower.peak = m;
            x = m;
        } else {
            x = follower.peak;
        }
        envelope_value = detect(follower, x, 4800.0);
        follower.peak *= PEAK_DECAY;

        advance_ramps(last);
        l *= input_ramp.value;
        r *= input_ramp.value;

        const float open = 1.0f - gate_ramp.value;
        // Gate and bypass scale the slot's input, not its output, so a closing gate lets the
        // slot's tail ring out.
        float fa = open * (1.0f - bypass_a_ramp.value);
        const float feedback_a = slot_a.feedback.load(RELAXED);
        float el = predelay_process(slot_chain[SLOT_A].left, fa * l, feedback_a);
        float er = predelay_process(slot_chain[SLOT_A].right, fa * r, feedback_a);
        eq_bank_process(slot_chain[SLOT_A].eq, el, er);
        feed(pa, el, er);
        // Only slot A's processed input goes into the history; refeed_history in both slots reads
        // this same ring.
        input_history[2 * history_pos] = el;
        input_history[2 * history_pos + 1] = er;
        if (++history_pos == HISTORY_FRAMES) history_pos = 0;

        const float fb = open * (1.0f - bypass_b_ramp.value);
        const float feedback_b = slot_b.feedback.load(RELAXED);
        el = predelay_process(slot_chain[SLOT_B].left, fb * l, feedback_b);
        er = predelay_process(slot_chain[SLOT_B].right, fb * r, feedback_b);
        eq_bank_process(slot_chain[SLOT_B].eq, el, er);
        feed(pb, el, er);

        advance_fade(conv_system_a);
        advance_fade(conv_system_b);

        const float dl = dry_ramp.value * l, dr = dry_ramp.value * r;
        const float xf = xfade_ramp.value;
        float ga, gb;
        // Near the ends the A/B crossfade snaps to one slot; between them it is equal power, with
        // xf 0.5 giving each slot about 0.707.
        if (xf > 0.999f) {
            ga = 0.0f;
            gb = 1.0f;
        } else if (xf < 0.001f) {
            ga = 1.0f;
            gb = 0.0f;
        } else {
            ga = sqrtf(1.0f - xf);
            gb = sqrtf(xf);
        }
        float al, ar, bl, br;
        slot_output(conv_system_a, pa, ga, &al, &ar);
        slot_output(conv_system_b, pb, gb, &bl, &br);
        float wl_a, wr_a, wl_b, wr_b;
        slot_chain[SLOT_A].width.advance(last);
        slot_chain[SLOT_B].width.advance(last);
        widen(slot_chain[SLOT_A].width.value, wet_a_ramp.value, al, ar, &wl_a, &wr_a);
        widen(slot_chain[SLOT_B].width.value, wet_b_ramp.value, bl, br, &wl_b, &wr_b);
        float wl = wl_a + wl_b, wr = wr_a + wr_b;

        clip = std::max(fabsf(wl), fabsf(wr)) > 1.0f ? 1 : 0;
        float peaks[2];
        Detector* detectors[2] = {&limiter_left, &limiter_right};
        const float values[2] = {wl, wr};
        for (int c = 0; c < 2; ++c) {
            Detector& d = *detectors[c];
            // The detector follows the wet level itself: scaling it by the ceiling too would cancel the
            // ceiling in the gain below and hold the output at full scale instead of at 0.95.
            d.peak = std::max(fabs(static_cast<double>(values[c])), d.peak) * PEAK_DECAY;
            const float e = detect(d, d.peak, 48000.0);
            d.peak2 = std::max(fabs(static_cast<double>(e)), d.peak2) * PEAK_DECAY;
            peaks[c] = static_cast<float>(d.peak2);
        }
        const float p = std::max(peaks[0], peaks[1]);
        // Gain is the ceiling over the detected peak: a peak of 1.9 scales the wet signal by 0.5.
        if (p > LIMITER_CEILING) {
            limiting = 1;
            wl *= LIMITER_CEILING / p;
            wr *= LIMITER_CEILING / p;
        } else {
            limiting = 0;
        }
        if (analysing)
            analyser_feed(analyser, dry_mode == DRY_DIRECT ? 2.0f * l + wl + wr : dl + dr + wl + wr);
        out_left[i] = dl + wl;
        out_right[i] = dr + wr;

        if (++block_pos == CHAIN_QUANTUM) {
            // Published before the convolvers run: history up to this mark holds every whole
            // quantum fed so far, which refeed_history relies on.
            history_mark.store(history_pos, std::memory_order_release);
            // Only the last quantum boundary of the period decides the return value.
            result = run_convolvers(pa, pb);
            block_pos = 0;
        }
    }
    envelope.store(envelope_value, RELAXED);
    gate.store(gate_ramp.value, RELAXED);
    output_clip.store(clip, RELAXED);
    limiter_active.store(limiting, RELAXED);
    return result;
}

void signal_chain_reset() {
    for (SlotChain& s : slot_chain) {
        predelay_init(s.left);
        predelay_init(s.right);
        s.predelay_ms = 0.0f;
        eq_bank_reset(s.eq);
        s.width = Ramp{};
    }
    // The input highpass's state is zeroed before its coefficients are set again.
    input_highpass.z1_left = input_highpass.z2_left = input_highpass.z1_right = input_highpass.z2_right = 0.0;
    eq_band_configure_input_highpass(input_highpass);
    detector_reset(follower);
    detector_reset(limiter_left);
    detector_reset(limiter_right);
    for (Ramp* r :
         {&bypass_a_ramp, &bypass_b_ramp, &dry_ramp, &wet_a_ramp, &wet_b_ramp, &xfade_ramp, &input_ramp})
        *r = Ramp{};
    gate_ramp = Ramp{};
    // The gate starts closed; the first period's decision ramps it open.
    gate_ramp.value = 1.0f;
    envelope_value = 1.0f;
    gate_threshold = 0.0f;
    block_pos = 0;
    history_pos = 0;
    history_mark.store(0, RELAXED);
    envelope.store(1.0f, RELAXED);
    gate.store(1.0f, RELAXED);
}

int signal_chain_block_pos() {
    return block_pos;
}

namespace {

// The chain's state at construction, before main.
struct ChainStart {
    // Defined after all of this file's state, so the reset runs once that state is initialised.
    ChainStart() { signal_chain_reset(); }
};
ChainStart chain_start;

}  // namespace
