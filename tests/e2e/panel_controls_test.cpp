// orvo-sim as a process: a pot turned through the virtual panel changes the sound.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

const std::string SIM = ORVO_SIM_PATH;
constexpr int RATE = 48000;
constexpr double BURST_AT = 0.5;  // a short burst of noise half-way through every second of the looped input
constexpr double BURST_SECONDS = 0.05;
constexpr double EVENT_SECONDS = 1.0;
constexpr double RUN_SECONDS = 4.0;

// Mean square of both channels over [from, to) seconds.
double energy(const std::vector<float>& y, double from, double to) {
    const size_t begin = static_cast<size_t>(from * RATE), end = static_cast<size_t>(to * RATE);
    double sum = 0.0;
    for (size_t f = begin; f < end && 2 * f + 1 < y.size(); ++f)
        sum += static_cast<double>(y[2 * f]) * y[2 * f] + static_cast<double>(y[2 * f + 1]) * y[2 * f + 1];
    return sum / (2.0 * static_cast<double>(end - begin));
}

// Seconds from which the output stays below the level until the end of the window [from, to).
double silent_from(const std::vector<float>& y, double from, double to, float level) {
    size_t f = static_cast<size_t>(to * RATE);
    const size_t first = static_cast<size_t>(from * RATE);
    while (f > first && fabsf(y[2 * (f - 1)]) < level && fabsf(y[2 * (f - 1) + 1]) < level)
        --f;
    return static_cast<double>(f) / RATE;
}

// A short burst of noise every second and silence between: the gap after a burst holds the reverb's tail
// and, far below it, what is left of the dry path's input high-pass. A fast run's audio starts once the
// slots have their responses and waits at the event until the unit has read it, so the burst meets the
// reverb and the pot moves at its point in the audio however busy the machine is.
TEST(PanelControls, WetPotTurnedDownSilencesTheReverbTail) {
    const std::string dir = make_temp_dir();
    std::vector<float> x = signal_24bit(RATE, 11);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i / 2) / RATE;
        if (t < BURST_AT || t >= BURST_AT + BURST_SECONDS) x[i] = 0.0f;
    }
    ASSERT_TRUE(write_wav(dir + "/x.wav", x, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    std::ofstream(dir + "/script.txt") << "# the wet pot of the active slot all the way down\n"
                                       << "at " << EVENT_SECONDS << " pot 4 0\n";

    ChildResult r =
        run_program({SIM, "--fast", "--root", dir + "/root", "--in", dir + "/x.wav", "--out", dir + "/y.wav",
                     "--seconds", std::to_string(RUN_SECONDS), "--panel", dir + "/script.txt"},
                    dir, 120);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<float> y;
    ASSERT_TRUE(read_wav(dir + "/y.wav", &y, nullptr, nullptr));
    ASSERT_EQ(y.size(), static_cast<size_t>(RUN_SECONDS * RATE) * 2);

    const double before = energy(y, 0.65, 0.95);  // the tail of the first burst
    ASSERT_GT(before, 1e-5) << "no reverb before the pot moves (is the response built?)";
    // The gap falls silent within a period's ramp of the event, and the gaps after the next two bursts
    // hold no tail.
    const double quiet = silent_from(y, EVENT_SECONDS - 0.1, BURST_AT + 0.99, 1e-6f);
    EXPECT_GE(quiet, EVENT_SECONDS) << "silent before the pot moved";
    EXPECT_LT(quiet, EVENT_SECONDS + 0.01) << "still ringing after the pot moved";
    EXPECT_LT(energy(y, 1.65, 2.45), before * 1e-3);
    EXPECT_LT(energy(y, 2.65, 3.45), before * 1e-3);
    remove_tree(dir);
}

}  // namespace
