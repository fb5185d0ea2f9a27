// The per-period signal chain between capture and playback: gate, predelay, equaliser, the two slots'
// convolvers with their crossfades, the A/B crossfade, width, wet and dry levels and the limiter.
#pragma once

#include <atomic>

#include "model/patch.h"

constexpr int CHAIN_QUANTUM = 64;  // frames per convolver call
constexpr float LIMITER_CEILING = 0.95f;

// Runs one period of n frames. Returns 0, or the convolvers' late flags; negative: play the period silent.
// At the start of the period the chain takes what changed: a requested slot swap (counted in slot_swaps),
// the equalisers' knobs and the predelay targets of the patch.
int process(int n, const float* in_left, const float* in_right, float* out_left, float* out_right);

// Returns the chain to its state at construction (silence, ramps at 0, predelay at its first request).
// Not while the audio thread runs.
void signal_chain_reset();

// Frame position inside the convolvers' quantum (0..63), carried across periods.
int signal_chain_block_pos();
