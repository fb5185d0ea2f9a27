// The two slots' views.
#include "model/slot_view.h"

#include <math.h>

#include <algorithm>

SlotView slot_views[2] = {SlotView('A'), SlotView('B')};

// Splits n samples into columns of n/columns each and writes the largest absolute sample in each
// column. For n 10 and columns 4, the step is 2.5 and the column ends are 3, 5, 8 and 10. A column
// left with no samples gets 0.
void wave_column_peaks(const float* samples, int n, int columns, float* out) {
    const float step = static_cast<float>(n) / static_cast<float>(columns);
    float f = 0.0f;
    int j = 0;
    for (int x = 0; x < columns; ++x) {
        f += step;
        float peak = 0.0f;
        const int end = std::min(static_cast<int>(ceilf(f)), n);
        for (; j < end; ++j)
            peak = std::max(peak, fabsf(samples[j]));
        out[x] = peak;
    }
}
