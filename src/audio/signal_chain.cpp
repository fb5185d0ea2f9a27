// The chain's entry point. Until the reverb stages are in place it hands the input straight through,
// so the unit is a clean wire from the first day.
#include "audio/signal_chain.h"

#include <string.h>

int process(int n, const float* in_left, const float* in_right, float* out_left, float* out_right) {
    memcpy(out_left, in_left, sizeof(float) * n);
    memcpy(out_right, in_right, sizeof(float) * n);
    return 0;
}
