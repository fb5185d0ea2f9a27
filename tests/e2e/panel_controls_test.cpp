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
constexpr double BURST_SECONDS = 0.05;  // at the start of every second of the looped input
constexpr double EVENT_SECONDS = 6.9;
constexpr double RUN_SECONDS = 9.0;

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

// A short burst of noise every second and silence between: a gap 0.3 s after a burst holds the reverb's
// tail and, far below it, what is left of the dry path's input high-pass. The run is in real time because
// the slots build their first responses on the wall clock (a few seconds), and the burst must meet one.
TEST(PanelControls, WetPotTurnedDownSilencesTheReverbTail) {
#if defined(__SANITIZE_THREAD__)
    // On the wall clock an instrumented unit has not built its first response by the event; the panel
    // thread writing the patch while the audio thread reads it is checked by the controls' own tests.
    GTEST_SKIP() << "real-time end-to-end run; too slow under ThreadSanitizer";
#endif
    const std::string dir = make_temp_dir();
    std::vector<float> x = signal_24bit(RATE, 11);
    for (size_t i = static_cast<size_t>(BURST_SECONDS * RATE) * 2; i < x.size(); ++i)
        x[i] = 0.0f;
    ASSERT_TRUE(write_wav(dir + "/x.wav", x, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
    std::ofstream(dir + "/script.txt") << "# the wet pot of the active slot all the way down\n"
                                       << "at " << EVENT_SECONDS << " pot 4 0\n";

    ChildResult r =
        run_program({SIM, "--root", dir + "/root", "--in", dir + "/x.wav", "--out", dir + "/y.wav",
                     "--seconds", std::to_string(RUN_SECONDS), "--panel", dir + "/script.txt"},
                    dir, 120);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<float> y;
    ASSERT_TRUE(read_wav(dir + "/y.wav", &y, nullptr, nullptr));
    ASSERT_EQ(y.size(), static_cast<size_t>(RUN_SECONDS * RATE) * 2);

    const double before = energy(y, 6.3, 6.9);
    const double residue = energy(y, 0.3, 0.9);  // before the first response: the dry path alone
    ASSERT_GT(before, residue * 1e3) << "the reverb rings before the pot moves (is the response built?)";
    ASSERT_GT(before, 1e-5);
    // The gap falls silent within a panel poll and a period's ramp of the event, and the gaps after the
    // next two bursts hold no tail.
    const double quiet = silent_from(y, EVENT_SECONDS - 0.1, 6.99, 1e-6f);
    EXPECT_GE(quiet, EVENT_SECONDS) << "silent before the pot moved";
    // A panel poll and a period's ramp take a few milliseconds; the rest of the allowance is for a busy or
    // instrumented (sanitizer) build being late to the event. Still far below the tail's seconds.
    EXPECT_LT(quiet, EVENT_SECONDS + 0.09) << "still ringing long after the pot moved";
    EXPECT_LT(energy(y, 7.3, 7.9), before * 1e-3);
    EXPECT_LT(energy(y, 8.3, 8.9), before * 1e-3);
    remove_tree(dir);
}

}  // namespace
