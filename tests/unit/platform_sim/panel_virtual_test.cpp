// The virtual panel on its pseudo-terminal: script events reach the unit's side as exact bytes at their
// times (on a clock the test steps), and the unit's commands come out as readable lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "platform/sim/virtual_panel.h"
#include "support/child_process.h"

namespace {

// Each test gets a temporary sandbox root, a panel whose log goes to an in-memory stream, and a
// non-blocking descriptor for the unit's end of the port.
class VirtualPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        // open_memstream updates log_text and log_size only on fflush or fclose. That is why
        // printed flushes before reading and TearDown frees the text only after fclose.
        log = open_memstream(&log_text, &log_size);
        ASSERT_NE(log, nullptr);
        ASSERT_EQ(panel.open(), 0);
        panel.set_log(log);
        // The unit's side, opened where the unit looks for its UART.
        unit = fs_open(PANEL_UART_PATH, O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(unit, 0);
    }
    void TearDown() override {
        close(unit);
        panel.close();
        fclose(log);
        free(log_text);
        remove_tree(root);
    }
    void play(const std::string& script) {
        std::vector<PanelEvent> events;
        std::string error;
        ASSERT_EQ(panel_script_parse(script, &events, &error), 0) << error;
        panel.play(std::move(events));
    }
    // The pseudo-terminal hands bytes over through a kernel work queue: wait for them, briefly.
    std::vector<uint8_t> unit_reads(size_t count) {
        std::vector<uint8_t> out;
        uint8_t buf[256];
        // At most 1000 polls of 1 ms, about a second. What arrived is returned even if short, so a
        // missing byte fails the comparison instead of hanging.
        for (int waits = 0; out.size() < count && waits < 1000; ++waits) {
            pollfd p{unit, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            const ssize_t n = read(unit, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    bool unit_quiet() {
        pollfd p{unit, POLLIN, 0};
        // Quiet means nothing readable within 50 ms.
        return poll(&p, 1, 50) == 0;
    }
    void unit_writes(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(unit, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string printed(size_t lines) {
        // step(0) gives the panel its turn to read and print what the unit wrote. The loop waits
        // until the log holds the asked-for number of lines, or about a second.
        for (int waits = 0; waits < 1000; ++waits) {
            panel.step(0);
            fflush(log);
            const std::string text(log_text, log_size);
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
            usleep(1000);
        }
        return std::string(log_text, log_size);
    }

    std::string root;
    VirtualPanel panel;
    FILE* log = nullptr;
    char* log_text = nullptr;
    size_t log_size = 0;
    int unit = -1;
};

TEST_F(VirtualPanelTest, ScriptReachesTheUnitAsWireBytesAtItsTimes) {
    play(
        "at 0 press 0\n"
        "at 1.25 turn -1\n"
        "at 0.5 pot 4 2048\n"
        "at 0.5 release 0\n");
    // Until the unit flushes its input, as its panel thread does first, nothing is sent.
    EXPECT_EQ(panel.step(10.0), 0);
    EXPECT_FALSE(panel.listening());
    EXPECT_TRUE(unit_quiet());

    // Flushing input on the unit's side is what the panel waits for. The step(10.0) above left
    // every event queued, so step(0.0) now sends only the press at time 0 and returns 1.
    ASSERT_EQ(tcflush(unit, TCIFLUSH), 0);
    EXPECT_EQ(panel.step(0.0), 1);
    EXPECT_TRUE(panel.listening());
    EXPECT_EQ(unit_reads(3), (std::vector<uint8_t>{0x00, 0x00, 0x01}));
    EXPECT_EQ(panel.step(0.499), 0);
    EXPECT_TRUE(unit_quiet());
    // Both 0.5 s events go out in one step, in script order: pot 4 2048 as 01 04 08 00, then
    // release 0 as 00 00 00.
    EXPECT_EQ(panel.step(0.5), 2);
    EXPECT_EQ(unit_reads(7), (std::vector<uint8_t>{0x01, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}));
    // 1.2 is still before the turn at 1.25, so one event stays queued.
    EXPECT_EQ(panel.step(1.2), 0);
    EXPECT_TRUE(unit_quiet());
    EXPECT_EQ(panel.events_left(), 1u);
    EXPECT_EQ(panel.step(3.0), 1);
    EXPECT_EQ(unit_reads(4), (std::vector<uint8_t>{0x02, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(panel.events_left(), 0u);
    EXPECT_TRUE(unit_quiet());
}

TEST_F(VirtualPanelTest, UnitCommandsArePrintedOneLineEach) {
    // A command cut between two reads is put together again.
    unit_writes({0x02, 0xFF, 0x09, 0xFF, 0x05, 0xFF, 0x00, 0x05, 0x00});
    printed(3);
    unit_writes({0x01, 0x05, 0x03, 0x00, 0x08, 0x03, 0x0A, 0x00, 0x0A, 0xFF, 0x02, 0x00, 0x07});
    // Lines accumulate across both writes, and a byte the panel does not know is printed on its
    // own line.
    EXPECT_EQ(printed(10),
              "panel: STATUS LED idle\n"
              "panel: LED LEVEL 0xFF\n"
              "panel: LED all off\n"
              "panel: LED 0 on\n"
              "panel: LED 3 off\n"
              "panel: FLASH 3\n"
              "panel: BACKLIGHT off\n"
              "panel: BACKLIGHT on\n"
              "panel: STATUS LED recording\n"
              "panel: unknown byte 0x07\n");
}

TEST_F(VirtualPanelTest, ClosingRemovesThePortFromTheSandbox) {
    struct stat st {};
    EXPECT_EQ(fs_stat(PANEL_UART_PATH, &st), 0);
    // While the panel is open, its port is a character device inside the sandbox.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    panel.close();
    EXPECT_NE(fs_stat(PANEL_UART_PATH, &st), 0);
}

}  // namespace
