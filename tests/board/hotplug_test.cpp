// The hot-plug agent as udev and orvo-usb@.service run it, in a private mount namespace: real mounts at the
// stick mount points (tmpfs stands for FAT, which this kernel may lack), and its notices read by the unit's
// own pipe reader.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/sim/sandbox.h"
#include "storage/notice_pipes.h"
#include "support/child_process.h"

namespace {

const std::string AGENT = ORVO_HOTPLUG_PATH;

struct Mounted {
    std::string source;
    std::string options;  // the per-mount options: "rw,nosuid,nodev,noexec,noatime"
};

class Hotplug : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
        // Everything mounted from here on belongs to this test process and goes with it.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
        root = make_temp_dir();
        ASSERT_EQ(mount("orvo-hotplug-test", root.c_str(), "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
        ASSERT_EQ(mkdir((root + "/dev").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/tmp").c_str(), 01777), 0);
        ASSERT_EQ(mkdir((root + "/out").c_str(), 0755), 0);
        ASSERT_EQ(sim_set_root(root), 0);
        init_mediachange_pipe();
        init_hidchange_pipe();
    }
    void TearDown() override {
        if (root.empty()) return;
        umount2(root.c_str(), MNT_DETACH);
        remove_tree(root);
    }

    // A block device node for a stick partition; tmpfs ignores it, the agent checks it is one.
    void plug(const std::string& name, unsigned minor) {
        ASSERT_EQ(mknod((root + "/dev/" + name).c_str(), S_IFBLK | 0600, makedev(8, minor)), 0)
            << strerror(errno);
    }
    int agent(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {AGENT, "--root", root, "--fs", "tmpfs"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ChildResult r = run_program(argv, root + "/out", 10.0);
        EXPECT_TRUE(r.exited) << "the agent hung";
        last_err = r.err;
        return r.exited ? r.status : -1;
    }
    std::string stick(int slot) { return root + "/media/usb/.usb" + std::to_string(slot); }
    std::map<std::string, Mounted> stick_mounts() {
        std::map<std::string, Mounted> found;
        FILE* f = fopen("/proc/self/mountinfo", "re");
        char line[4096];
        while (f && fgets(line, sizeof line, f)) {
            char target[1024], options[512], source[1024];
            // id parent dev root target options [optional fields] - type source super-options
            if (sscanf(line, "%*s %*s %*s %*s %1023s %511s", target, options) != 2) continue;
            const char* dash = strstr(line, " - ");
            if (!dash || sscanf(dash, " - %*s %1023s", source) != 1) continue;
            if (std::string(target).rfind(root + "/media/", 0) == 0) found[target] = {source, options};
        }
        if (f) fclose(f);
        return found;
    }
    // The unit's reader takes one notice: its 4-byte command as the unit logs it, or "" for none. The pipe
    // must then be empty: a notice of more than 5 bytes would leave bytes behind.
    std::string media_notice() {
        return notice(MEDIACHANGE_PIPE, check_mediachange, "check_mediachange() message [");
    }
    std::string device_notice() { return notice(HIDCHANGE_PIPE, check_hidchange, "HIDCHANGE"); }

    std::string root;
    std::string last_err;

  private:
    std::string notice(const char* pipe, int (*check)(), const std::string& marker) {
        ::testing::internal::CaptureStdout();
        const int got = check();
        fflush(stdout);
        const std::string log = ::testing::internal::GetCapturedStdout();
        const int fd = open((root + pipe).c_str(), O_RDONLY | O_NONBLOCK);
        char rest[16];
        EXPECT_LE(read(fd, rest, sizeof rest), 0) << "bytes left in " << pipe;
        close(fd);
        if (got != 1) return "";
        const size_t at = log.find(marker);
        if (at == std::string::npos) return "?";
        if (marker.back() != '[') return marker;
        return log.substr(at + marker.size(), log.find(']', at) - at - marker.size());
    }
};

TEST_F(Hotplug, SticksTakeTheFreeMountPointsAndEachRemovalFreesItsOwn) {
    plug("sdz1", 1);
    plug("sdy1", 17);
    plug("sdx", 32);

    ASSERT_EQ(agent({"add", "sdz1"}), 0) << last_err;
    auto mounts = stick_mounts();
    ASSERT_EQ(mounts.size(), 1u);
    ASSERT_EQ(mounts.count(stick(0)), 1u);
    EXPECT_EQ(mounts[stick(0)].source, root + "/dev/sdz1");
    for (const char* option : {"nosuid", "nodev", "noexec"})
        EXPECT_NE(("," + mounts[stick(0)].options + ",").find(std::string(",") + option + ","),
                  std::string::npos)
            << mounts[stick(0)].options;
    EXPECT_EQ(media_notice(), "ADD0");

    ASSERT_EQ(agent({"add", "sdy1"}), 0) << last_err;
    EXPECT_EQ(stick_mounts()[stick(1)].source, root + "/dev/sdy1");
    EXPECT_EQ(media_notice(), "ADD1");

    // A third stick has nowhere to go; a stick added twice stays where it is.
    EXPECT_EQ(agent({"add", "sdx"}), 1);
    EXPECT_EQ(agent({"add", "sdz1"}), 0);
    EXPECT_EQ(stick_mounts().size(), 2u);
    EXPECT_EQ(media_notice(), "");

    ASSERT_EQ(agent({"remove", "sdz1"}), 0) << last_err;
    mounts = stick_mounts();
    EXPECT_EQ(mounts.count(stick(0)), 0u);
    EXPECT_EQ(mounts[stick(1)].source, root + "/dev/sdy1");
    EXPECT_EQ(media_notice(), "REM0");

    ASSERT_EQ(agent({"add", "sdx"}), 0) << last_err;
    EXPECT_EQ(stick_mounts()[stick(0)].source, root + "/dev/sdx");
    EXPECT_EQ(media_notice(), "ADD0");

    ASSERT_EQ(agent({"remove", "sdy1"}), 0) << last_err;
    EXPECT_EQ(media_notice(), "REM1");
    EXPECT_EQ(agent({"remove", "sdy1"}), 0);  // nothing of it is mounted any more
    EXPECT_EQ(media_notice(), "");
    mounts = stick_mounts();
    EXPECT_EQ(mounts.size(), 1u);
    EXPECT_EQ(mounts.count(stick(0)), 1u);
}

TEST_F(Hotplug, NamesThatAreNotPlainKernelNamesOrNotBlockDevicesAreRefused) {
    plug("sdz1", 1);
    ASSERT_EQ(mkdir((root + "/dev/evil").c_str(), 0755), 0);
    ASSERT_EQ(close(open((root + "/dev/file1").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(symlink("sdz1", (root + "/dev/link1").c_str()), 0);
    const std::vector<std::string> refused = {
        "",      "../dev/sdz1", "evil/../sdz1", "SDZ1",  "sdz1;reboot",       "$(reboot)",
        "sdz 1", "-sdz1",       "file1",        "link1", std::string(40, 'a')};
    for (const std::string& name : refused) {
        EXPECT_EQ(agent({"add", name}), 1) << "[" << name << "]";
        EXPECT_EQ(agent({"remove", name}), name == "file1" || name == "link1" ? 0 : 1) << "[" << name << "]";
    }
    EXPECT_TRUE(stick_mounts().empty());
    EXPECT_EQ(media_notice(), "");
    EXPECT_EQ(agent({"mount", "sdz1"}), 2);
    EXPECT_EQ(agent({"add"}), 2);
}

TEST_F(Hotplug, MidiNoticeReachesTheUnitOnlyThroughItsOwnPipe) {
    ASSERT_EQ(agent({"midi"}), 0) << last_err;
    EXPECT_EQ(device_notice(), "HIDCHANGE");

    // /tmp is everyone's: a link or a plain file at the pipe's path gets nothing written into it.
    const std::string pipe = root + HIDCHANGE_PIPE;
    const std::string target = root + "/out/target";
    ASSERT_EQ(close(open(target.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    ASSERT_EQ(unlink(pipe.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), pipe.c_str()), 0);
    EXPECT_EQ(agent({"midi"}), 1);
    ASSERT_EQ(unlink(pipe.c_str()), 0);
    ASSERT_EQ(close(open(pipe.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    EXPECT_EQ(agent({"midi"}), 1);
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(read_file(pipe), "");

    // A unit that is not running reads nothing: the agent does not wait for it.
    ASSERT_EQ(unlink(pipe.c_str()), 0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(agent({"midi"}), 0);
    ASSERT_EQ(unlink(pipe.c_str()), 0);
    EXPECT_EQ(agent({"midi"}), 0);
}

}  // namespace
