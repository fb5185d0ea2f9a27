// The media and USB-device notice pipes: 5-byte notices, short reads, KILL's unmounts, the pipes' mode.
#include "storage/notice_pipes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "support/child_process.h"

namespace {

// Each test gets a fresh simulated root, an empty command record and both pipes created. Stdout is
// captured from SetUp until TearDown, keeping the pipes' log lines out of the test output.
class NoticePipes : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
        sim_clear_commands();
        ::testing::internal::CaptureStdout();
        init_mediachange_pipe();
        init_hidchange_pipe();
    }
    void TearDown() override {
        ::testing::internal::GetCapturedStdout();
        remove_tree(root);
    }
    // What the hot-plug agent does: open, write, close.
    static void send(const char* pipe, const std::string& bytes) {
        // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open.
        // The ASSERT therefore also checks that a reader is holding the pipe open.
        const int fd = fs_open(pipe, O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    std::string root;
};

TEST_F(NoticePipes, PipesAreFifosForTheUnitsUserOnly) {
    for (const char* pipe : {MEDIACHANGE_PIPE, HIDCHANGE_PIPE}) {
        struct stat st {};
        ASSERT_EQ(fs_stat(pipe, &st), 0) << pipe;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << pipe;
        // The 0077 mask covers the group and other permission bits, and all of them must be clear.
        EXPECT_EQ(st.st_mode & 0077, 0u) << pipe;
    }
    // Re-arming replaces whatever sits at the path and leaves no notice behind.
    send(MEDIACHANGE_PIPE, "ABCD\n");
    // Re-arming discards the unread "ABCD\n", so the first check sees nothing and only the later
    // notice counts.
    init_mediachange_pipe();
    EXPECT_EQ(check_mediachange(), 0);
    send(MEDIACHANGE_PIPE, "EFGH\n");
    EXPECT_EQ(check_mediachange(), 1);
}

TEST_F(NoticePipes, MediaNoticesAndKill) {
    const std::vector<std::string> unmounts = {"/bin/umount /media/usb/.usb0", "/bin/umount /media/usb/.usb1",
                                               "/bin/umount /media/usb/.usb2",
                                               "/bin/umount /media/usb/.usb3"};
    // Any five bytes form one change notice, as "ABCDx" shows. "KILL\n" also unmounts usb0 through
    // usb3. Four bytes or fewer count as nothing, and "ABCD\nKILL\n" yields two notices, one per
    // check call.
    struct Case {
        std::vector<std::string> writes;
        std::vector<int> checks;  // results of successive check_mediachange calls
        std::vector<std::string> commands;
    } cases[] = {
        {{}, {0}, {}},
        {{"KILL\n"}, {1, 0}, unmounts},
        {{"ABCDx"}, {1, 0}, {}},
        {{"KILL"}, {0, 0}, {}},
        // A short read drops its bytes, so the next whole notice is read cleanly.
        {{"KIL"}, {0}, {}},
        {{"ABCD\nKILL\n"}, {1, 1, 0}, unmounts},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n++);
        sim_clear_commands();
        for (const std::string& w : c.writes)
            send(MEDIACHANGE_PIPE, w);
        for (int want : c.checks)
            EXPECT_EQ(check_mediachange(), want);
        EXPECT_EQ(sim_commands(), c.commands);
    }
    send(MEDIACHANGE_PIPE, "KILL\n");
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    // Stdout is re-captured just around this call to get only its output, then captured again so
    // TearDown has a capture to end. The unmount warning must come before the MEDIACHANGE line.
    EXPECT_EQ(check_mediachange(), 1);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    EXPECT_NE(log.find("check_mediachange() message [KILL]"), std::string::npos) << log;
    EXPECT_LT(log.find("KILLING MOUNTS!"), log.find("MEDIACHANGE\n"));
}

TEST_F(NoticePipes, UsbDeviceNotices) {
    // The device pipe follows the same five-byte rule: four bytes give no change, and two notices
    // give two changes, read one per call.
    EXPECT_EQ(check_hidchange(), 0);
    send(HIDCHANGE_PIPE, "1234");
    EXPECT_EQ(check_hidchange(), 0);
    send(HIDCHANGE_PIPE, "USB+\nUSB-\n");
    EXPECT_EQ(check_hidchange(), 1);
    EXPECT_EQ(check_hidchange(), 1);
    EXPECT_EQ(check_hidchange(), 0);
    // The device pipe never unmounts anything, whatever it carries.
    send(HIDCHANGE_PIPE, "KILL\n");
    EXPECT_EQ(check_hidchange(), 1);
    EXPECT_TRUE(sim_commands().empty());
}

TEST(NoticePipesFatal, APipeThatCannotBeMadeEndsTheUnit) {
    const std::string root = make_temp_dir();
    // Runs in a child because a failed mkfifo ends the process. The child must not exit with
    // status 0, and its output must carry the fatal line.
    ChildResult r = run_in_child([&] {
        sim_set_root(root);
        // Removing the sandbox's tmp folder lets a plain file take its place.
        rmdir((root + "/tmp").c_str());
        // A file where the folder should be: mkfifo fails.
        close(open((root + "/tmp").c_str(), O_WRONLY | O_CREAT, 0644));
        init_mediachange_pipe();
        return 0;
    });
    remove_tree(root);
    EXPECT_FALSE(r.exited && r.status == 0);
    EXPECT_NE(r.out.find("[ORVO FATAL]: init_mediachange_pipe(), pipe in, mkfifo = [-1]"), std::string::npos)
        << r.out;
}

}  // namespace
