// Stick sizes, the choice of the stick to write to, and the kernel mount-table test.
#include "storage/volumes.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/statvfs.h>

#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "platform/volumes.h"
#include "support/child_process.h"

namespace {

constexpr int64_t GB = 1000000000;
constexpr int64_t ABSENT = -1;

// Each test gets a fresh temporary root; unit paths such as MEDIA_USB0 resolve under it, as root +
// mount_point shows below.
class Volumes : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
    }
    void TearDown() override {
        // Capacities go back to 0 so a stick plugged in one test cannot carry into the next.
        sim_set_volume_capacity(MEDIA_USB0, 0);
        sim_set_volume_capacity(MEDIA_USB1, 0);
        remove_tree(root);
    }
    // Plugs (capacity > 0) or pulls (ABSENT) a stick.
    void stick(const char* mount_point, int64_t capacity) {
        // Clearing the old directory first lets a case pull a stick that the previous case
        // plugged.
        remove_tree(root + mount_point);
        sim_set_volume_capacity(mount_point, capacity);
        // Only a present stick gets its mount point directory.
        if (capacity != ABSENT) {
            ASSERT_EQ(fs_mkdir(mount_point, 0755), 0);
        }
    }
    std::string root;
};

TEST_F(Volumes, TheLargerStickIsWrittenTo) {
    struct Case {
        int64_t usb0;
        int64_t usb1;
        int want;
        const char* dir;
        const char* log0;
        const char* log1;
    } cases[] = {
        {8 * GB, 16 * GB, 1, "/media/usb/.usb1", ".usb0 size [8000000000]", ".usb1 size [16000000000]"},
        {16 * GB, 8 * GB, 1, "/media/usb/.usb0", ".usb0 size [16000000000]", ".usb1 size [8000000000]"},
        {8 * GB, 8 * GB, 1, "/media/usb/.usb0", ".usb0 size [8000000000]", ".usb1 size [8000000000]"},
        {ABSENT, 8 * GB, 1, "/media/usb/.usb1", ".usb0 not available", ".usb1 size [8000000000]"},
        {8 * GB, ABSENT, 1, "/media/usb/.usb0", ".usb0 size [8000000000]", ".usb1 not available"},
        {ABSENT, ABSENT, 0, "unchanged", ".usb0 not available", ".usb1 not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.usb0) + " " + std::to_string(c.usb1));
        stick(MEDIA_USB0, c.usb0);
        stick(MEDIA_USB1, c.usb1);
        // The marker "unchanged" proves that the both-absent case writes nothing to usb_write_dir.
        strcpy(usb_write_dir, "unchanged");
        ::testing::internal::CaptureStdout();
        // Stdout is captured because the choice logs each stick's size, or "not available".
        EXPECT_EQ(choose_usb_for_writing(), c.want);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_STREQ(usb_write_dir, c.dir);
        EXPECT_NE(log.find(c.log0), std::string::npos) << log;
        EXPECT_NE(log.find(c.log1), std::string::npos) << log;
    }
}

TEST_F(Volumes, SizeIsTheCapacityOfTheMountedFileSystem) {
    // With no mount point directory yet, the size is -1.
    EXPECT_EQ(usb_volume_size(MEDIA_USB0), -1);
    ASSERT_EQ(fs_mkdir(MEDIA_USB0, 0755), 0);
    struct statvfs st {};
    ASSERT_EQ(statvfs((root + MEDIA_USB0).c_str(), &st), 0);
    // The expected size is the host directory's statvfs block size times its block count.
    EXPECT_EQ(usb_volume_size(MEDIA_USB0),
              static_cast<int64_t>(st.f_bsize) * static_cast<int64_t>(st.f_blocks));
    EXPECT_GT(usb_volume_size(MEDIA_USB0), 0);
}

// The second thread pulls usb1 and picks usb0, yet the main thread still reads .usb1, so
// usb_write_dir is per thread.
TEST_F(Volumes, EachThreadKeepsItsOwnChoice) {
    stick(MEDIA_USB0, 8 * GB);
    stick(MEDIA_USB1, 16 * GB);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(choose_usb_for_writing(), 1);
    std::thread other([this] {
        stick(MEDIA_USB1, ABSENT);
        choose_usb_for_writing();
        EXPECT_STREQ(usb_write_dir, "/media/usb/.usb0");
    });
    other.join();
    ::testing::internal::GetCapturedStdout();
    EXPECT_STREQ(usb_write_dir, "/media/usb/.usb1");
}

// Only the whole mount point field matches, with \040 decoded as a space: a prefix (/media/my,
// .usb2), a longer name (.usb1x for .usb1) and a device field all fail, and the last line matches
// without a trailing newline.
TEST(MountTable, ExactMountPointWithEscapes) {
    const char* table =
        "proc /proc proc rw,nosuid 0 0\n"
        "/dev/sda1 /media/usb/.usb0 vfat rw,relatime 0 0\n"
        "/dev/sdb1 /media/usb/.usb1x vfat rw 0 0\n"
        "/dev/sdc1 /media/my\\040stick vfat rw 0 0\n"
        "/dev/sdd1 /media/usb/.usb2/inner vfat rw 0 0";
    struct Case {
        const char* mount_point;
        bool want;
    } cases[] = {
        {"/media/usb/.usb0", true},       {"/media/usb/.usb1", false}, {"/media/usb/.usb1x", true},
        {"/media/my stick", true},        {"/media/my", false},        {"/media/usb/.usb2", false},
        {"/media/usb/.usb2/inner", true}, {"/dev/sda1", false},        {"/proc", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mount_table_has(table, c.mount_point), c.want) << c.mount_point;
    // An empty table has no mount points.
    EXPECT_FALSE(mount_table_has("", "/media/usb/.usb0"));
}

}  // namespace
