// orvo-sim played as a pedal through its panel script: footswitch A in the output, shift + A, presets
// chosen by USB and TRS MIDI heard as orvo-render renders them, a MIDI device and a stick plugged mid-run.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

const std::string SIM = ORVO_SIM_PATH;
const std::string RENDER = ORVO_RENDER_PATH;
constexpr int RATE = 48000;
constexpr int FLOAT_WAV = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Mean square of both channels over [from, to) seconds.
double energy(const std::vector<float>& y, double from, double to) {
    const size_t begin = static_cast<size_t>(from * RATE), end = static_cast<size_t>(to * RATE);
    double sum = 0.0;
    for (size_t f = begin; f < end && 2 * f + 1 < y.size(); ++f)
        sum += static_cast<double>(y[2 * f]) * y[2 * f] + static_cast<double>(y[2 * f + 1]) * y[2 * f + 1];
    return sum / (2.0 * static_cast<double>(end - begin));
}

// A loop of the given length with a 50 ms burst of noise at its start + burst_at and silence elsewhere,
// quiet enough that the reverb stays below the codec's full scale.
std::vector<float> burst_loop(double seconds, double burst_at) {
    std::vector<float> x = signal_24bit(static_cast<int>(seconds * RATE), 5);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i / 2) / RATE;
        x[i] = t < burst_at || t >= burst_at + 0.05 ? 0.0f : x[i] / 4;
    }
    return x;
}

class Playing : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        if (!HasFailure()) remove_tree(dir);
    }
    // Runs the simulator fast on in.wav with the script for the seconds given; the output in *y.
    ChildResult sim(const std::string& script, double seconds, std::vector<float>* y) {
        std::ofstream(dir + "/script.txt") << script;
        ChildResult r = run_program(
            {SIM, "--fast", "--root", dir + "/root", "--in", dir + "/in.wav", "--out", dir + "/out.wav",
             "--seconds", std::to_string(seconds), "--panel", dir + "/script.txt"},
            dir, 240);
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        if (y) {
            EXPECT_TRUE(read_wav(dir + "/out.wav", y, nullptr, nullptr));
        }
        return r;
    }
    std::string dir;
};

// A burst every second: the gap after each holds slot A's tail while the slot is on. The footswitch
// goes at 1.0 and 2.0, between the bursts, and shift + A at 3.1.
TEST_F(Playing, FootswitchATurnsTheReverbOffAndOnAgainAndShiftAStartsARecording) {
    ASSERT_TRUE(write_wav(dir + "/in.wav", burst_loop(1.0, 0.5), 2, FLOAT_WAV));
    std::vector<float> y;
    const ChildResult r =
        sim("at 1.0 press 0\nat 1.05 release 0\n"
            "at 2.0 press 0\nat 2.05 release 0\n"
            "# the shift layer: footswitch A while shift is held\n"
            "at 3.0 press 3\nat 3.1 press 0\nat 3.15 release 0\nat 3.2 release 3\n",
            4.0, &y);
    ASSERT_EQ(y.size(), 4u * RATE * 2);
    const double on = energy(y, 0.65, 0.95);
    ASSERT_GT(on, 1e-5) << "no reverb before the footswitch";
    // Switched off, the slot takes no new input and its tail rings out: after the next burst there is only
    // what is left of the first burst's tail a second later, not a new tail.
    EXPECT_LT(energy(y, 1.65, 1.95), on * 0.02)
        << "slot A took the burst after the footswitch switched it off";
    EXPECT_GT(energy(y, 2.65, 2.95), on * 0.5) << "slot A did not come back";
    // Shift + A is the recording button and leaves the slot as it was.
    EXPECT_NE(r.out.find("REC_BTN"), std::string::npos);
    EXPECT_NE(r.out.find("BYPASS_A 1"), std::string::npos);
    EXPECT_GT(energy(y, 3.65, 3.95), on * 0.5) << "shift + A switched the slot";
}

// A program change picks demo_room (PC 1) and a controller value of 127 switches both slots on; from the
// next burst on, once the previous preset's tails are over, the unit sounds exactly as orvo-render renders
// that preset alone.
TEST_F(Playing, MidiProgramChangeSoundsAsThePresetRenderedAlone) {
    constexpr double LOOP = 4.0;  // longer than the longest demo tail, so each loop starts from silence
    ASSERT_TRUE(write_wav(dir + "/in.wav", burst_loop(LOOP, 0.5), 2, FLOAT_WAV));
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"USB", "at 0.2 usbmidi-plug\nat 1.0 usbmidi C0 01 B0 10 7F\n"},
        {"TRS", "at 1.0 midi C0 01 B0 10 7F\n"},
    };
    std::vector<float> rendered;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_tree(dir + "/root");
        std::vector<float> y;
        const ChildResult r = sim(c.script, 2 * LOOP + 0.5, &y);
        ASSERT_NE(r.out.find("got preset data: /media/internal/demo_room.prst"), std::string::npos);
        if (rendered.empty()) {
            const ChildResult rr = run_program(
                {RENDER, "--in", dir + "/in.wav", "--out", dir + "/render.wav", "--preset",
                 dir + "/root/media/internal/demo_room.prst", "--root", dir + "/root", "--tail", "0"},
                dir, 120);
            ASSERT_EQ(rr.status, 0) << rr.err;
            ASSERT_TRUE(read_wav(dir + "/render.wav", &rendered, nullptr, nullptr));
            ASSERT_GT(energy(rendered, 0.6, 1.5), 1e-6);
        }
        // The simulator's second loop against the render, at the lag that fits best (the codec's head start).
        const size_t from = static_cast<size_t>(LOOP * RATE);
        const size_t frames = static_cast<size_t>((LOOP - 0.1) * RATE);
        int best_lag = -1;
        EXPECT_LT(best_lag_difference(y, from, rendered, frames, 512, &best_lag), 1e-6) << "lag " << best_lag;
    }
}

// A MIDI device comes, goes and comes back; what is sent while it is away is lost. Then a stick with an
// impulse response is plugged in, and the browser reaches its file: the active slot loads it.
TEST_F(Playing, MidiDeviceAndStickPluggedMidRun) {
    ASSERT_TRUE(write_wav(dir + "/in.wav", burst_loop(1.0, 0.5), 2, FLOAT_WAV));
    ASSERT_TRUE(std::filesystem::create_directories(dir + "/stick/irs"));
    std::vector<float> ir(2 * 4800, 0.0f);
    ir[0] = ir[1] = 0.5f;
    ASSERT_TRUE(write_wav(dir + "/stick/irs/stick_plate.wav", ir, 2, FLOAT_WAV));
    const std::string script =
        "at 0.5 usbmidi-plug 2\n"
        "at 1.0 usbmidi C0 01\n"  // demo_room
        "at 1.5 usbmidi-unplug\n"
        "at 1.6 usbmidi C0 00\n"  // demo_hall, but nothing is plugged in
        "at 2.0 usbmidi-plug\n"
        "at 2.2 usbmidi C0 02\n"  // demo_swell
        "at 2.5 stick-plug usb0 STICK\n"
        "at 3.0 turn 1\n"   // opens the browser
        "at 3.2 turn 50\n"  // to the end of the list: the stick's file
        "at 3.5 press 4\n"
        "at 3.6 release 4\n";
    const ChildResult r =
        sim(script.substr(0, script.find("STICK")) + dir + "/stick" + script.substr(script.find("STICK") + 5),
            4.5, nullptr);
    auto at = [&](const std::string& text, size_t from = 0) { return r.out.find(text, from); };
    const size_t room = at("got preset data: /media/internal/demo_room.prst");
    const size_t gone = at("Problem reading MIDI input");
    const size_t swell = at("got preset data: /media/internal/demo_swell.prst");
    ASSERT_NE(room, std::string::npos) << r.out;
    ASSERT_NE(gone, std::string::npos);
    ASSERT_NE(swell, std::string::npos);
    EXPECT_LT(room, gone);
    EXPECT_LT(gone, swell);
    EXPECT_EQ(at("got preset data: /media/internal/demo_hall.prst", at("liborvo_start_threads()")),
              std::string::npos)
        << "a program change sent while the device was away arrived";
    EXPECT_NE(r.err.find("line 4: no USB MIDI device is plugged in"), std::string::npos) << r.err;
    EXPECT_NE(at("loading ir file [/media/usb/.usb0/irs/stick_plate.wav]", swell), std::string::npos);
}

// Shift + footswitch A records a second of the input that holds a burst; the slot then plays the take as
// its response, 's' saves it on a stick exactly as recorded, the saved file becomes the slot's sample, and
// from the next loop on the unit sounds as orvo-render renders the preset with that file.
TEST_F(Playing, ARecordedTakeIsHeardSavedAndSelected) {
    constexpr double LOOP = 4.0;
    const std::vector<float> in = burst_loop(LOOP, 0.5);
    ASSERT_TRUE(write_wav(dir + "/in.wav", in, 2, FLOAT_WAV));
    std::vector<float> y;
    const ChildResult r =
        sim("at 0.1 midi B0 10 7F\n"  // both slots on, as a render plays them
            "at 0.40 press 3\nat 0.41 press 0\nat 0.45 release 0\nat 0.46 release 3\n"
            "at 1.41 press 0\nat 1.45 release 0\n"  // a footswitch stops a recording, shift or not
            "at 2.0 stick-plug usb0\n"
            "at 2.5 key s\n",
            2 * LOOP + 0.5, &y);
    const size_t done = r.out.find("REC DONE: NCHAN [2] ir_nfram [48000]");
    const size_t saved = r.out.find("recording saved: [/media/usb/.usb0/rec000000.wav], 48000 frames");
    ASSERT_NE(done, std::string::npos) << r.out;
    ASSERT_NE(saved, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loading ir file [/media/usb/.usb0/rec000000.wav]", saved), std::string::npos)
        << "the saved take did not become the slot's sample";

    // The file is a run of the input, frame for frame.
    std::vector<float> take;
    int channels = 0, rate = 0;
    ASSERT_TRUE(read_wav(dir + "/root/media/usb/.usb0/rec000000.wav", &take, &channels, &rate));
    ASSERT_EQ(take.size(), 2u * 48000);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    const size_t loop_frames = in.size() / 2;
    size_t start = 0;
    for (; start < loop_frames; ++start) {
        size_t i = 0;
        while (i < take.size() && take[i] == in[(2 * start + i) % in.size()])
            ++i;
        if (i == take.size()) break;
    }
    ASSERT_LT(start, loop_frames) << "the saved take is not the recorded input";
    // The press lands at the period boundary after 0.41 s; the recording starts at the period after it.
    EXPECT_EQ(start, 309u * 64);

    const ChildResult rr =
        run_program({RENDER, "--in", dir + "/in.wav", "--out", dir + "/render.wav", "--preset",
                     dir + "/root/media/internal/demo_hall.prst", "--root", dir + "/root", "--ir-a",
                     dir + "/root/media/usb/.usb0/rec000000.wav", "--tail", "0"},
                    dir, 120);
    ASSERT_EQ(rr.status, 0) << rr.err;
    std::vector<float> rendered;
    ASSERT_TRUE(read_wav(dir + "/render.wav", &rendered, nullptr, nullptr));
    const size_t from = static_cast<size_t>(LOOP * RATE);
    const size_t frames = static_cast<size_t>((LOOP - 0.1) * RATE);
    EXPECT_LT(best_lag_difference(y, from, rendered, frames, 512), 1e-5);
    EXPECT_GT(energy(rendered, 0.5, 1.0), 1e-6) << "the take's response is silent";
}

}  // namespace
