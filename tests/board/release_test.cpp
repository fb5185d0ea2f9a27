// The service's unit files, and releases with rollback. systemd itself does not run here, so the start loop
// is played the way it handles orvo.service (Type=notify, Restart=always): ExecStartPre, ExecStart until the
// program reports READY=1 or exits, ExecStartPost once it is ready; with the commands read from the unit file
// itself, pointed at a temporary release tree.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

const std::string BOARD = ORVO_BOARD_DIR;
const std::string RELEASE_TOOL = BOARD + "/release/orvo-release";

std::string unit_key(const std::string& unit, const std::string& key) {
    std::istringstream in(unit);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

void write_program(const std::string& path, const std::string& body) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
    fclose(f);
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

class Releases : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("LD_PRELOAD");  // the arm64 emulator's, meaningless to the host programs run here
        dir = make_temp_dir();
        home = dir + "/opt/orvo";
        state = dir + "/var/lib/orvo";
        for (const std::string& d : {home + "/releases", state, dir + "/log"})
            std::filesystem::create_directories(d);
        const std::string unit = read_file(BOARD + "/systemd/orvo.service");
        ASSERT_EQ(unit_key(unit, "Type"), "notify");
        ASSERT_EQ(unit_key(unit, "Restart"), "always");
        pre = command(unit_key(unit, "ExecStartPre"));
        start = command(unit_key(unit, "ExecStart"));
        post = command(unit_key(unit, "ExecStartPost"));
        ASSERT_FALSE(pre.empty() || start.empty() || post.empty());
        // The manager's end of the notify socket.
        manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s/notify", dir.c_str());
        ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        setenv("NOTIFY_SOCKET", addr.sun_path, 1);
    }
    void TearDown() override {
        unsetenv("NOTIFY_SOCKET");
        close(manager);
        remove_tree(dir);
    }

    // A unit-file command line on the temporary tree ("-" only says its failure is ignored).
    std::vector<std::string> command(std::string line) {
        if (!line.empty() && line[0] == '-') line.erase(0, 1);
        std::vector<std::string> argv;
        for (const std::string& w : words(line)) {
            if (w == "/usr/local/lib/orvo/orvo-release") {
                argv.insert(argv.end(), {RELEASE_TOOL, "--home", home, "--state", state});
            } else if (w.rfind("/opt/orvo/", 0) == 0) {
                argv.push_back(home + w.substr(9));
            } else {
                argv.push_back(w);
            }
        }
        return argv;
    }
    // A release whose program reports ready and runs, or exits at once as a failed start-up does (the unit's
    // FATAL exits with status 0).
    void make_release(const std::string& name, bool starts) {
        const std::string folder = home + "/releases/" + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        write_program(folder + "/orvo",
                      starts ? "systemd-notify --ready --no-block\nexec sleep 60" : "exit 0");
    }
    int tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {RELEASE_TOOL, "--home", home, "--state", state};
        argv.insert(argv.end(), args.begin(), args.end());
        const ChildResult r = run_program(argv, dir + "/log", 30.0);
        tool_out = r.out;
        return r.exited ? r.status : -1;
    }
    std::string link(const std::string& name) {
        char target[512];
        const ssize_t n = readlink((home + "/" + name).c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    }

    // One start as systemd makes it: the release that ran, and whether it reported ready.
    struct Start {
        std::string release;
        bool ready = false;
    };
    Start start_once() {
        Start s;
        run_program(pre, dir + "/log", 30.0);
        s.release = link("current");
        RunningProgram main = start_program(start, dir + "/log");
        for (int waited_ms = 0; waited_ms < 10000 && !s.ready; waited_ms += 50) {
            pollfd p{manager, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                char buf[256];
                const ssize_t n = recv(manager, buf, sizeof buf - 1, 0);
                s.ready =
                    n > 0 && std::string(buf, static_cast<size_t>(n)).find("READY=1") != std::string::npos;
            }
            siginfo_t ended{};  // looked at, not reaped: wait_program collects it
            if (!s.ready &&
                waitid(P_PID, static_cast<id_t>(main.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                ended.si_pid == main.pid)
                break;
        }
        if (s.ready) {
            run_program(post, dir + "/log", 30.0);
            kill(main.pid, SIGTERM);  // the next start is a restart
        }
        wait_program(main, 10.0);
        return s;
    }

    std::string dir, home, state, tool_out;
    std::vector<std::string> pre, start, post;
    int manager = -1;
};

TEST_F(Releases, ThreeFailedStartsInARowRollBackToThePreviousRelease) {
    make_release("3.2.0", true);
    make_release("3.3.0", false);
    ASSERT_EQ(tool({"activate", "3.2.0"}), 0) << tool_out;
    ASSERT_EQ(tool({"activate", "3.3.0"}), 0) << tool_out;
    EXPECT_EQ(link("current"), "releases/3.3.0");
    EXPECT_EQ(link("previous"), "releases/3.2.0");

    for (int i = 0; i < 3; ++i) {
        const Start s = start_once();
        EXPECT_EQ(s.release, "releases/3.3.0") << "start " << i + 1;
        EXPECT_FALSE(s.ready);
    }
    const Start fourth = start_once();
    EXPECT_EQ(fourth.release, "releases/3.2.0");
    EXPECT_TRUE(fourth.ready);
    EXPECT_EQ(link("failed"), "releases/3.3.0");
    EXPECT_EQ(link("previous"), "");

    // The rolled-back release keeps starting; a confirmed start leaves nothing to count.
    EXPECT_EQ(start_once().release, "releases/3.2.0");
    ASSERT_EQ(tool({"status"}), 0);
    EXPECT_NE(tool_out.find("unconfirmed starts of 3.2.0: 0"), std::string::npos) << tool_out;
}

TEST_F(Releases, OnlyStartsInARowCountAndTheCountSurvivesARestartOfTheBoard) {
    make_release("a", true);
    make_release("b", true);
    ASSERT_EQ(tool({"activate", "a"}), 0);
    ASSERT_EQ(tool({"activate", "b"}), 0);
    // Two failed starts, then one that reached ready: the count starts again.
    for (const char* outcome : {"fail", "fail", "ready", "fail", "fail"}) {
        write_program(home + "/releases/b/orvo", std::string(outcome) == "ready"
                                                     ? "systemd-notify --ready --no-block\nexec sleep 60"
                                                     : "exit 0");
        const Start s = start_once();
        EXPECT_EQ(s.release, "releases/b") << outcome;
        EXPECT_EQ(s.ready, std::string(outcome) == "ready");
    }
    // A power cut here: the count lives in the state folder, so the next start after boot is the third
    // failure of b, and the one after rolls back.
    write_program(home + "/releases/b/orvo", "exit 0");
    EXPECT_EQ(start_once().release, "releases/b");
    EXPECT_EQ(start_once().release, "releases/a");
}

TEST_F(Releases, AMissingCurrentReleaseRollsBackAtOnce) {
    make_release("a", true);
    make_release("b", true);
    ASSERT_EQ(tool({"activate", "a"}), 0);
    ASSERT_EQ(tool({"activate", "b"}), 0);
    remove_tree(home + "/releases/b");
    const Start s = start_once();
    EXPECT_EQ(s.release, "releases/a");
    EXPECT_TRUE(s.ready);
}

TEST_F(Releases, ActivateRefusesWhatIsNotAReleaseAndKeepsTheLinks) {
    make_release("1.0", true);
    ASSERT_EQ(tool({"activate", "1.0"}), 0);
    for (const char* name : {"2.0", "../1.0", "", ".hidden", "a/b"})
        EXPECT_NE(tool({"activate", name}), 0) << name;
    EXPECT_EQ(link("current"), "releases/1.0");
    EXPECT_EQ(link("previous"), "");
    // Without a previous release a failing one is tried again, never rolled "back" to nothing.
    write_program(home + "/releases/1.0/orvo", "exit 0");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(start_once().release, "releases/1.0");
}

// systemd-analyze verify checks the unit files against this systemd: directives, values, the programs they
// start and the units they name. It reports bad values as warnings with status 0, so any output fails too.
TEST(ServiceFiles, PassSystemdAnalyzeVerify) {
    unsetenv("LD_PRELOAD");  // the arm64 emulator's, meaningless to systemd-analyze
    const std::string root = make_temp_dir();
    namespace fs = std::filesystem;
    const std::string lib = root + "/usr/local/lib/orvo";
    for (const std::string& d :
         {root + "/opt/orvo/releases/1", lib, root + "/etc/systemd/system", root + "/usr/lib/systemd"})
        fs::create_directories(d);
    fs::copy("/lib/systemd/system", root + "/usr/lib/systemd/system",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    write_program(root + "/opt/orvo/releases/1/orvo", "");
    fs::create_directory_symlink("releases/1", root + "/opt/orvo/current");
    fs::copy_file(RELEASE_TOOL, lib + "/orvo-release");
    fs::copy_file(root + "/opt/orvo/releases/1/orvo", lib + "/orvo-hotplug");
    for (const char* f : {"/orvo-release", "/orvo-hotplug"})
        fs::permissions(lib + f, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    for (const auto& unit : fs::directory_iterator(BOARD + "/systemd"))
        fs::copy_file(unit.path(), root + "/etc/systemd/system/" + unit.path().filename().string());
    for (const char* unit : {"orvo.service", "orvo-usb@sda1.service"}) {
        const ChildResult r = run_program({"/usr/bin/systemd-analyze", "verify", "--root=" + root,
                                           std::string("/etc/systemd/system/") + unit},
                                          root, 60.0);
        EXPECT_TRUE(r.exited && r.status == 0) << unit << ": " << r.err;
        EXPECT_EQ(r.out + r.err, "") << unit;
    }
    remove_tree(root);
}

}  // namespace
