// The per-period signal chain between capture and playback: gate, predelay, equaliser, the two slots'
// convolvers with their crossfades, the A/B crossfade, width, wet and dry levels and the limiter.
#pragma once

#include <atomic>

#include "model/patch.h"

constexpr int HISTORY_FRAMES = 1056000;  // 22 s of slot A's feed, for priming a new convolver
constexpr int CHAIN_QUANTUM = 64;        // frames per convolver call
constexpr float LIMITER_CEILING = 0.95f;

// Slot A's feed after its equaliser, interleaved stereo: written by the audio thread, read by a compute
// thread when it primes a convolver. history_mark is the write position at the last convolver call.
extern float input_history[2 * HISTORY_FRAMES];
extern std::atomic<int> history_mark;

// Runs one period of n frames. Returns 0, or the convolvers' late flags; negative: play the period silent.
int process(int n, const float* in_left, const float* in_right, float* out_left, float* out_right);

// Returns the chain to its state at construction (silence, ramps at 0, predelay at its first request).
// Not while the audio thread runs.
void signal_chain_reset();

// Both predelay lines of SLOT_A or SLOT_B move to this time (seconds) at their next rest.
void signal_chain_request_predelay(int slot, float seconds);

// What the chain calls to switch the codec's analogue dry path; the offline renderer has none.
void signal_chain_set_line_switch(void (*line_switch)(int on));

// Frame position inside the convolvers' quantum (0..63), carried across periods.
int signal_chain_block_pos();

// Keeps the controls' pickup targets with the new active slot after a slot swap (the audio thread calls it).
// Set at start-up, before the audio thread runs; null: nothing to keep in step.
extern void (*signal_chain_on_slot_swap)(SlotParams& active);
