// What an impulse-response slot shows the rest of the unit: the size of its sample, the waveform the display
// plots, and counters of its builds. The slot's compute thread writes it (the recorder, when a take ends);
// the screens, the controls' texts and the simulator read it.
#pragma once

#include <stdint.h>

#include <atomic>

constexpr int IR_CHANNELS = 4;
constexpr int WAVE_COLUMNS = 128;  // the panel's width: one peak per column of the waveform plot

struct SlotView {
    explicit SlotView(char slot_id) : id(slot_id) {}
    SlotView(const SlotView&) = delete;

    const char id;                 // 'A' or 'B'
    std::atomic<int> ir_nfram{0};  // frames of the source sample
    std::atomic<float> ir_seconds{0.0f};
    std::atomic<int> channels{0};  // 2 or 4 once a sample is loaded
    std::atomic<float> peak_ratio[IR_CHANNELS]{};
    // Each channel's peak per column, written once the source has changed and before wave_changed, so the
    // display never reads the source while it is rewritten.
    std::atomic<float> wave_peaks[IR_CHANNELS][WAVE_COLUMNS]{};
    std::atomic<uint8_t> wave_changed{0};    // release by the writer; the main screen takes it
    std::atomic<int> audition_frames{0};     // ir_nfram as of the last load, for the IR audition
    std::atomic<int> response_frames{0};     // frames of the rendered response
    std::atomic<int> builds_published{0};    // builds handed to the audio thread, failed loads included
    std::atomic<uint32_t> load_failures{0};  // samples that could not be loaded; the main loop reports them
};

extern SlotView slot_views[2];  // SLOT_A, SLOT_B

// The peak of |sample| in each of `columns` equal runs of n samples; a column that gets no sample of its
// own (fewer samples than columns) is 0.
void wave_column_peaks(const float* samples, int n, int columns, float* out);
