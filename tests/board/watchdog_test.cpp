// The board's watchdog as the service manager sees it: the datagrams on its notify socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "platform/watchdog.h"
#include "support/child_process.h"

namespace {

class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) close(fd_);
    }
    bool bound() const { return bound_; }
    // The next datagram within timeout_ms, or "" when none came.
    std::string next(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return "";
        char buf[256];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST(UnitWatchdog, ReadyOnceThenFeedsAtAQuarterOfTheIntervalAndStretchesItOnce) {
    const std::string dir = make_temp_dir();
    NotifySocket manager(dir + "/notify");
    ASSERT_TRUE(manager.bound());
    setenv("NOTIFY_SOCKET", (dir + "/notify").c_str(), 1);

    // A service without a watchdog: ready is reported, feeding sends nothing.
    unsetenv("WATCHDOG_USEC");
    watchdog_ready();
    EXPECT_EQ(manager.next(1000), "READY=1");
    watchdog_feed();
    watchdog_extend(600);
    EXPECT_EQ(manager.next(50), "");

    // WatchdogSec=0.4: at most one feed per 100 ms reaches the manager, however often the loop feeds.
    setenv("WATCHDOG_USEC", "400000", 1);
    setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
    watchdog_ready();
    EXPECT_EQ(manager.next(1000), "READY=1");
    watchdog_feed();
    EXPECT_EQ(manager.next(1000), "WATCHDOG=1");
    for (int i = 0; i < 5; ++i)
        watchdog_feed();
    EXPECT_EQ(manager.next(20), "");
    usleep(120000);
    watchdog_feed();
    EXPECT_EQ(manager.next(1000), "WATCHDOG=1");

    // A long step stretches the interval once; the next feed puts it back.
    watchdog_extend(600);
    EXPECT_EQ(manager.next(1000), "WATCHDOG_USEC=600000000\nWATCHDOG=1");
    watchdog_feed();
    EXPECT_EQ(manager.next(1000), "WATCHDOG_USEC=400000\nWATCHDOG=1");
    watchdog_feed();
    EXPECT_EQ(manager.next(20), "");

    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    remove_tree(dir);
}

}  // namespace
