// Opening the panel UART: the line settings as read back from the terminal, bytes passing unchanged in
// both directions, and a missing port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model/mcu_commands.h"
#include "panel/mcu_link.h"
#include "platform/sim/sandbox.h"
#include "support/child_process.h"

namespace {

// A pseudo-terminal in its default cooked state plus every flag the link must clear, placed where the
// unit looks for its UART.
class McuPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        ASSERT_EQ(fcntl(master, F_SETFL, O_NONBLOCK), 0);
        const std::string slave_name = ptsname(master);
        slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        t.c_cflag |= PARENB | PARODD | CSTOPB | CRTSCTS;
        t.c_iflag |= IGNBRK | BRKINT | ICRNL | IXON | IXOFF | IXANY;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
        t.c_cc[VMIN] = 1;
        cfsetspeed(&t, B9600);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
        ASSERT_EQ(symlink(slave_name.c_str(), (root + "/dev/ttyAMA0").c_str()), 0);
    }
    void TearDown() override {
        mcu_close();
        close(slave);
        close(master);
        remove_tree(root);
    }
    // Pseudo-terminals hand bytes over through a kernel work queue, so wait a little for them.
    std::vector<uint8_t> read_bytes(int fd, size_t count) {
        std::vector<uint8_t> out;
        uint8_t buf[256];
        for (int waits = 0; out.size() < count && waits < 1000; ++waits) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    bool quiet(int fd) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 100) == 0;
    }

    std::string root;
    int master = -1;
    int slave = -1;
};

TEST_F(McuPortTest, LineIsSetUpRaw460800WithNonBlockingReads) {
    ASSERT_TRUE(mcu_open());
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B460800));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B460800));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY),
              0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(McuPortTest, BytesPassUnchangedBothWays) {
    ASSERT_TRUE(mcu_open());
    // Start-up indicators, then a backlight command whose 0x0A must not grow a carriage return.
    mcu_reset_indicators();
    EXPECT_EQ(mcu_send_backlight(0xFF), 0);
    mcu_write_unit_commands();  // the panel thread's part
    const std::vector<uint8_t> out = {0x02, 0xFF, 0x09, 0xFF, 0x05, 0xFF, 0x00, 0x0A, 0xFF};
    EXPECT_EQ(read_bytes(master, out.size()), out);
    EXPECT_TRUE(quiet(master));
    // Carriage return, XON/XOFF, interrupt and quit characters are plain data to the unit.
    const std::vector<uint8_t> in = {0x03, 0x0D, 0x11, 0x13, 0x1C, 0x7F, 0x0A, 0x04};
    ASSERT_EQ(write(master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    EXPECT_EQ(read_bytes(slave, in.size()), in);
    EXPECT_TRUE(quiet(master));  // nothing echoed
}

TEST_F(McuPortTest, MissingPortLeavesTheLinkClosedAndQuiet) {
    ASSERT_EQ(unlink((root + "/dev/ttyAMA0").c_str()), 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mcu_open());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error 2 opening /dev/ttyAMA0: No such file or directory\n");
    EXPECT_EQ(mcu_send_led(LED_SLOT_A, 1), 0);
    mcu_write_unit_commands();  // dropped: there is no port to write to
    McuCommand left;
    EXPECT_FALSE(mcu_command_take(&left));
    EXPECT_TRUE(quiet(master));
}

}  // namespace
