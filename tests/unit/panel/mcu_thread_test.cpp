// The panel thread and the virtual panel together over the pseudo-terminal: a script reaches the
// handlers, and the unit's start-up commands reach the panel.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "panel/mcu_link.h"
#include "platform/sim/sandbox.h"
#include "platform/sim/virtual_panel.h"
#include "support/child_process.h"

namespace {

// Handlers run on the panel thread while the test thread polls the count, so every access to seen
// holds this lock.
std::mutex seen_lock;
std::vector<std::string> seen;

void record(const std::string& event) {
    std::lock_guard<std::mutex> hold(seen_lock);
    seen.push_back(event);
}
size_t seen_count() {
    std::lock_guard<std::mutex> hold(seen_lock);
    return seen.size();
}

// MIDI bytes are logged in decimal here, so the script's 90 40 64 arrive as 144, 64 and 100.
const McuHandlers RECORDER = {
    [](int id, bool pressed) { record("button " + std::to_string(id) + (pressed ? " down" : " up")); },
    [](int id, int value) { record("pot " + std::to_string(id) + " " + std::to_string(value)); },
    [](int id, int steps) { record("encoder " + std::to_string(id) + " " + std::to_string(steps)); },
    [](uint8_t byte) { record("midi " + std::to_string(byte)); },
    nullptr,
    nullptr,
};

TEST(McuThreadTest, VirtualPanelDrivesTheHandlersAndPrintsTheUnitsCommands) {
    const std::string root = make_temp_dir();
    ASSERT_EQ(sim_set_root(root), 0);
    FILE* f = fopen((root + "/panel.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Times are in seconds; "turn 3" arrives as encoder 0 with 3 steps, and these four lines give
    // the six events expected below.
    fputs(
        "# sent once the panel thread listens\n"
        "at 0 turn 3\n"
        "at 0 midi 90 40 64\n"
        "at 0.02 press 1\n"
        "at 0.04 pot 4 4095\n",
        f);
    fclose(f);
    SimPanelOptions options;
    options.script_path = root + "/panel.txt";
    options.log_path = root + "/panel.log";
    std::string error;
    ASSERT_EQ(sim_panel_start(options, &error), 0) << error;

    seen.clear();
    debug_log_create();  // buttons and pots pass the overrun guard in the first seconds after this
    ASSERT_TRUE(mcu_open());
    mcu_reset_indicators();
    mcu_set_handlers(&RECORDER);
    std::thread panel_thread([] { mcu_thread(nullptr); });
    // Waits up to about five seconds in 1 ms steps for all six events, then compares whatever
    // arrived.
    for (int waits = 0; seen_count() < 6 && waits < 5000; ++waits)
        usleep(1000);
    // The thread is cancelled and joined before the panel stops and the handlers are cleared, so
    // no handler call can overlap their removal.
    mcu_thread_cancel();
    panel_thread.join();
    sim_panel_stop();
    mcu_set_handlers(nullptr);
    mcu_close();

    EXPECT_EQ(seen, (std::vector<std::string>{"encoder 0 3", "midi 144", "midi 64", "midi 100",
                                              "button 1 down", "pot 4 4095"}));
    // The start-up reset, then the panel thread's own "all dark".
    EXPECT_EQ(read_file(root + "/panel.log"),
              "panel: STATUS LED idle\n"
              "panel: LED LEVEL 0xFF\n"
              "panel: LED all off\n"
              "panel: LED all off\n");
    remove_tree(root);
}

}  // namespace
