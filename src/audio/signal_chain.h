// The per-period signal chain between capture and playback.
#pragma once

// Runs one period of n frames. Returns 0, or a negative value when the period must be played silent.
int process(int n, const float* in_left, const float* in_right, float* out_left, float* out_right);
