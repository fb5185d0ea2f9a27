// orvo-sim as a process: pass-through on the virtual codec, thread names, and the orderly shutdown.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/wav_fixture.h"

namespace {

// Path of the simulator executable, set by the build through ORVO_SIM_PATH; every test here runs
// it as a child process and reads its stdout, stderr and files.
const std::string SIM = ORVO_SIM_PATH;
constexpr int DELAY_FRAMES = 128;  // the playback's two-period head start on the free-running codec

// Collects the comm name of each thread of pid by listing /proc/PID/task, and returns an empty set
// when that directory cannot be opened. The set keeps each name once, so a count of 1 from it only
// shows that a name is present, not that exactly one thread has it.
std::set<std::string> thread_names(pid_t pid) {
    std::set<std::string> names;
    std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(task_dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        // Skips the "." and ".." entries; the other entries are thread ids.
        if (e->d_name[0] == '.') continue;
        std::string comm = read_file(task_dir + "/" + e->d_name + "/comm");
        // comm ends with a newline, and dropping it lets the names compare equal to plain string
        // literals.
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        names.insert(comm);
    }
    closedir(d);
    return names;
}

// Polls the file every 50 ms until it holds text. Time is counted by the sleep steps rather than
// read from a clock, so a 30 s timeout means at most 600 reads, and the real wait is longer when
// reads are slow.
bool wait_for_text(const std::string& path, const std::string& text, double timeout_s) {
    for (double t = 0; t < timeout_s; t += 0.05) {
        if (read_file(path).find(text) != std::string::npos) return true;
        usleep(50000);
    }
    return false;
}

TEST(SimProcess, FastRunPlaysTheInputDelayedByOnePeriod) {
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24};
    for (int format : formats) {
        std::string dir = make_temp_dir();
        // 16-bit content: drop the low bits so the fixture is exactly representable.
        std::vector<float> x = signal_24bit(48000 + 123, 7);
        // The 16-bit pass truncates each sample to a multiple of 1/32768, so PCM_16 stores it
        // without loss and the exact ASSERT_EQ below can hold.
        if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
            for (float& s : x)
                s = static_cast<float>(static_cast<int>(s * 32768.0f)) / 32768.0f;
        }
        ASSERT_TRUE(write_wav(dir + "/x.wav", x, 2, format));
        // --seconds 3 fixes the output at 144000 frames, whatever the length of the 48123-frame
        // input.
        ChildResult r = run_program({SIM, "--fast", "--passthrough", "--root", dir + "/root", "--in",
                                     dir + "/x.wav", "--out", dir + "/y.wav", "--seconds", "3"},
                                    dir, 120);
        ASSERT_TRUE(r.exited) << r.err;
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<float> y;
        int channels = 0;
        int rate = 0;
        ASSERT_TRUE(read_wav(dir + "/y.wav", &y, &channels, &rate));
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(rate, 48000);
        ASSERT_EQ(y.size(), 3u * 48000 * 2);
        const size_t in_frames = x.size() / 2;
        for (size_t f = 0; f < y.size() / 2; ++f) {
            for (int c = 0; c < 2; ++c) {
                // The input repeats, so output frame f carries input frame (f - 128) modulo its
                // length. For example, output frame 48251 gives 48123 mod 48123 = 0, the start of
                // the second pass.
                float expected = f < DELAY_FRAMES ? 0.0f : x[((f - DELAY_FRAMES) % in_frames) * 2 + c];
                ASSERT_EQ(y[f * 2 + c], expected) << "frame " << f << " channel " << c;
            }
        }
        remove_tree(dir);
    }
}

// A fast run is a simulation: it stops when its audio ends, the codec plays no frame more, and its output
// is the same sample for sample whatever else the machine is doing (the second run shares it with two
// busy threads of this test).
TEST(SimProcess, FastRunEndsWithItsAudioAndIsTheSameOnABusyHost) {
    const std::string dir = make_temp_dir();
    FILE* f = fopen((dir + "/events.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Event lines take the form "at SECONDS pot N VALUE"; two share the 2.0 s mark.
    fputs("at 1.0 pot 4 1500\nat 2.0 pot 3 3000\nat 2.0 pot 5 2500\n", f);
    fclose(f);
    std::vector<std::vector<float>> outputs;
    for (int run = 0; run < 2; ++run) {
        // Run 0 is unloaded. Run 1 starts two spinning threads that share the machine with the
        // child until it exits.
        std::atomic<bool> busy{run == 1};
        std::vector<std::thread> load;
        for (int i = 0; i < 2 && busy; ++i)
            load.emplace_back([&busy] {
                // volatile keeps the spin loop's work from being optimised away.
                volatile unsigned x = 1;
                while (busy.load(std::memory_order_relaxed))
                    x = x * 1664525u + 1013904223u;
            });
        // Each run gets its own root, so the second run's codec-events.log holds no lines from the
        // first.
        const std::string root = dir + "/root" + std::to_string(run);
        const std::string out = dir + "/out" + std::to_string(run) + ".wav";
        ChildResult r = run_program({SIM, "--fast", "--root", root, "--seconds", "3", "--panel",
                                     dir + "/events.txt", "--panel-log", dir + "/panel.log", "--out", out},
                                    dir, 240);
        // The load stops only after run_program returns, so it covers the child's whole run.
        busy.store(false);
        for (std::thread& t : load)
            t.join();
        ASSERT_TRUE(r.exited) << r.err;
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string events = read_file(root + "/codec-events.log");
        // 3 s × 48000 = 144000 frames on both sides, with lost=0 and xruns=0, so no period was
        // dropped on the busy run either.
        EXPECT_NE(events.find("capture close frames=144000 lost=0"), std::string::npos) << events;
        EXPECT_NE(events.find("playback close frames_played=144000 xruns=0"), std::string::npos) << events;
        std::vector<float> y;
        ASSERT_TRUE(read_wav(out, &y, nullptr, nullptr));
        ASSERT_EQ(y.size(), 3u * 48000 * 2);
        outputs.push_back(y);
    }
    // Bit for bit, the pots included: each was taken between the same two periods in both runs.
    size_t first_difference = outputs[0].size();
    // Stops at the first differing sample; dividing that index by 2 below gives the stereo frame.
    for (size_t i = 0; i < outputs[0].size() && first_difference == outputs[0].size(); ++i)
        if (outputs[0][i] != outputs[1][i]) first_difference = i;
    EXPECT_EQ(first_difference, outputs[0].size()) << "first differing frame " << first_difference / 2;
    remove_tree(dir);
}

TEST(SimProcess, RunsNamedThreadsAndShutsDownInOrderOnSigint) {
    std::string dir = make_temp_dir();
    RunningProgram p = start_program({SIM, "--root", dir + "/root"}, dir);
    // The marker appears once the threads are started; the names are sampled only after it.
    ASSERT_TRUE(wait_for_text(p.out_path, "liborvo_start_threads() done..", 30)) << read_file(p.out_path);
    usleep(300000);  // audio flows for a moment
    std::set<std::string> names = thread_names(p.pid);
    for (const char* name : {"ORVO audio", "ORVO compute1", "ORVO compute2", "ORVO MCU"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    // The signal goes to the child alone, whose handler must then run the shutdown sequence
    // checked below.
    kill(p.pid, SIGINT);
    ChildResult r = wait_program(p, 120);  // a sanitizer build shuts down slowly
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0);
    const char* in_order[] = {"Caught sigint",
                              "[ORVO WARN]",
                              "main loop now quitting..",
                              "cancelling mcu thread..",
                              "cancelling compute threads..",
                              "joining mcu thread..",
                              "joining rec thread..",
                              "joining compute threads.."};
    // Each search starts where the previous text was found, so the texts must appear in this
    // order, with any other output allowed between them.
    size_t at = 0;
    for (const char* text : in_order) {
        size_t found = r.out.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\n" << r.out;
        at = found;
    }
    remove_tree(dir);
}

TEST(SimProcess, QuitKeyShutsDownWithoutTheWarningAndRestoresTheTerminal) {
    std::string dir = make_temp_dir();
    int master = -1;
    // The child runs on the slave side of a pseudo-terminal; master is the test's end, used both
    // to read the terminal's attributes and to type keys.
    RunningProgram p = start_program_on_terminal({SIM, "--fast", "--root", dir + "/root"}, dir, &master);
    ASSERT_GE(master, 0);
    ASSERT_TRUE(wait_for_text(p.out_path, "liborvo_start_threads() done..", 30)) << read_file(p.out_path);
    termios attributes{};
    bool raw = false;
    // Gives the child up to 100 × 20 ms = 2 s to clear ICANON and ECHO after start-up.
    for (int i = 0; i < 100 && !raw; ++i, usleep(20000)) {
        raw = tcgetattr(master, &attributes) == 0 && !(attributes.c_lflag & (ICANON | ECHO));
    }
    EXPECT_TRUE(raw) << "the unit reads single keys without echo";
    // 'x' has keycode 120 and is reported as not implemented; 'q' then ends the run.
    ASSERT_EQ(write(master, "xq", 2), 2);
    ChildResult r = wait_program(p, 120);  // a sanitizer build shuts down slowly
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("keycode [120] not implemented"), std::string::npos) << r.out;
    // Quitting by key skips the main-loop message that the SIGINT path prints, yet still joins the
    // compute threads.
    EXPECT_EQ(r.out.find("main loop now quitting.."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("joining compute threads.."), std::string::npos) << r.out;
    // Attributes read after the child has exited must have line mode and echo back on.
    ASSERT_EQ(tcgetattr(master, &attributes), 0);
    EXPECT_TRUE((attributes.c_lflag & ICANON) && (attributes.c_lflag & ECHO))
        << "terminal attributes restored";
    close(master);
    remove_tree(dir);
}

TEST(SimProcess, UnreadableInputIsAOneLineError) {
    std::string dir = make_temp_dir();
    ChildResult r = run_program({SIM, "--root", dir + "/root", "--in", dir + "/missing.wav"}, dir, 30);
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.status, 0);
    // Exactly one newline on stderr: the error is a single line, and it names the missing file.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("missing.wav"), std::string::npos) << r.err;
    remove_tree(dir);
}

}  // namespace
