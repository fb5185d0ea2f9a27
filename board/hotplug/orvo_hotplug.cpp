// The board's hot-plug agent, run as root: orvo-usb@.service mounts and unmounts a USB stick's FAT or exFAT
// file system at the unit's stick mount points, and a udev rule reports USB MIDI ports. Each change is told
// to the unit as one 5-byte notice on its media or device pipe.
//
//   orvo-hotplug [--root DIR] [--fs TYPE] add NAME      mount /dev/NAME at the first free mount point
//   orvo-hotplug [--root DIR] remove NAME               unmount what /dev/NAME has at the mount points
//   orvo-hotplug [--root DIR] midi                      a USB MIDI port came or went
//
// NAME is a kernel device name and nothing else from the device is used: no label, no shell. --root puts
// /dev, /media and /tmp under DIR and --fs mounts that one type instead of vfat and exfat (tests, inside a
// mount namespace). Exit status: 0 done or nothing to do, 1 refused or failed, 2 usage.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "storage/notice_pipes.h"

namespace {

constexpr int STICK_SLOTS = 2;        // "/media/usb/.usb0" and "/media/usb/.usb1"
constexpr char UNIT_USER[] = "orvo";  // the service's user: owns the sticks' files and the pipes
constexpr size_t MAX_NAME = 31;       // longer than any kernel block device name
constexpr unsigned long MOUNT_FLAGS = MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME;

struct FileSystem {
    const char* type;
    const char* options;  // printf format with the owner's uid and gid; files rw-r--r--, folders rwxr-xr-x
};
constexpr FileSystem STICK_FILE_SYSTEMS[] = {
    {"vfat", "uid=%u,gid=%u,fmask=0133,dmask=0022,utf8,flush"},
    {"exfat", "uid=%u,gid=%u,fmask=0133,dmask=0022,iocharset=utf8"},
};

struct Options {
    std::string root;     // "" on the board
    std::string fs_type;  // "" for the stick file systems
};

struct MountEntry {
    std::string source;
    std::string target;
};

void say(const char* format, const std::string& a = "", const std::string& b = "") {
    fprintf(stderr, "orvo-hotplug: ");
    fprintf(stderr, format, a.c_str(), b.c_str());
    fputc('\n', stderr);
}

// Kernel names are lower-case letters and digits ("sda1", "mmcblk0p1"); anything else is refused.
bool valid_device_name(const std::string& name) {
    if (name.empty() || name.size() > MAX_NAME || name[0] < 'a' || name[0] > 'z') return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::string mount_point(const Options& o, int slot) {
    return o.root + "/media/usb/.usb" + std::to_string(slot);
}

// A field of the mount table, with its octal escapes ("\040" for a blank) decoded.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<MountEntry> mount_table() {
    std::vector<MountEntry> table;
    FILE* f = fopen("/proc/self/mounts", "re");
    if (!f) return table;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        char source[2048], target[2048];
        if (sscanf(line, "%2047s %2047s", source, target) == 2)
            table.push_back({unescape(source), unescape(target)});
    }
    fclose(f);
    return table;
}

bool is_mounted(const std::vector<MountEntry>& table, const std::string& target) {
    for (const MountEntry& e : table) {
        if (e.target == target) return true;
    }
    return false;
}

// The unit's user owns the sticks' files; without that user, root keeps them.
void unit_owner(uid_t* uid, gid_t* gid) {
    *uid = 0;
    *gid = 0;
    if (const passwd* pw = getpwnam(UNIT_USER)) {
        *uid = pw->pw_uid;
        *gid = pw->pw_gid;
    }
}

// A real folder (not a symlink) at path, made if missing.
bool make_folder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One notice of exactly NOTICE_BYTES on a pipe the unit made. /tmp is writable by everyone, so the path must
// be a FIFO owned by root or the unit, never a link; and a unit that is not running (no reader) gets none.
bool send_notice(const Options& o, const char* pipe, const char (&notice)[NOTICE_BYTES + 1]) {
    const std::string path = o.root + pipe;
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO || errno == ENOENT) {
            say("%s: the unit is not reading it, no notice", path);
            return true;
        }
        say("%s: %s", path, strerror(errno));
        return false;
    }
    uid_t unit_uid = 0;
    gid_t unit_gid = 0;
    unit_owner(&unit_uid, &unit_gid);
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && (st.st_uid == 0 || st.st_uid == unit_uid);
    if (!ok) {
        say("%s: not the unit's pipe, no notice", path);
    } else {
        // NOTICE_BYTES is far below PIPE_BUF: the write is whole or nothing.
        ok = write(fd, notice, NOTICE_BYTES) == NOTICE_BYTES;
        if (!ok) say("%s: notice not written: %s", path, strerror(errno));
    }
    close(fd);
    return ok;
}

int add_stick(const Options& o, const std::string& name) {
    const std::string device = o.root + "/dev/" + name;
    struct stat st {};
    if (lstat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        say("%s is not a block device", device);
        return 1;
    }
    if (!make_folder(o.root + "/media") || !make_folder(o.root + "/media/usb")) {
        say("cannot make the folder %s", o.root + "/media/usb");
        return 1;
    }
    // Two sticks plugged together start two agents: one at a time chooses its mount point and mounts.
    const int lock = open((o.root + "/media/usb").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        say("cannot lock %s", o.root + "/media/usb");
        return 1;
    }
    const std::vector<MountEntry> table = mount_table();
    for (const MountEntry& e : table) {
        if (e.source != device) continue;
        for (int slot = 0; slot < STICK_SLOTS; ++slot) {
            if (e.target == mount_point(o, slot)) return 0;  // already there
        }
    }
    int slot = 0;
    while (slot < STICK_SLOTS && is_mounted(table, mount_point(o, slot)))
        ++slot;
    if (slot == STICK_SLOTS) {
        say("%s: both stick mount points are taken", device);
        return 1;
    }
    const std::string target = mount_point(o, slot);
    if (!make_folder(target)) {
        say("cannot make the folder %s", target);
        return 1;
    }
    uid_t uid = 0;
    gid_t gid = 0;
    unit_owner(&uid, &gid);
    std::vector<FileSystem> types(std::begin(STICK_FILE_SYSTEMS), std::end(STICK_FILE_SYSTEMS));
    if (!o.fs_type.empty()) types = {{o.fs_type.c_str(), ""}};
    int error = ENODEV;
    for (const FileSystem& fs : types) {
        char options[128];
        snprintf(options, sizeof options, fs.options, static_cast<unsigned>(uid), static_cast<unsigned>(gid));
        // The kernel checks the superblock: a stick that is not of this type fails with EINVAL.
        if (mount(device.c_str(), target.c_str(), fs.type, MOUNT_FLAGS, options) == 0) {
            say("%s mounted at %s", device, target);
            const char notice[NOTICE_BYTES + 1] = {'A', 'D', 'D', static_cast<char>('0' + slot), '\n', '\0'};
            return send_notice(o, MEDIACHANGE_PIPE, notice) ? 0 : 1;
        }
        error = errno;
    }
    say("%s: not mounted: %s", device, strerror(error));
    return 1;
}

int remove_stick(const Options& o, const std::string& name) {
    const std::string device = o.root + "/dev/" + name;
    int status = 0;
    for (int slot = 0; slot < STICK_SLOTS; ++slot) {
        const std::string target = mount_point(o, slot);
        bool ours = false;
        for (const MountEntry& e : mount_table()) {
            if (e.target == target)
                ours = e.source == device;  // the last mount on a point is the visible one
        }
        if (!ours) continue;
        // The stick is gone already: detach now, and let files the unit still has open close on their own.
        if (umount2(target.c_str(), MNT_DETACH) != 0) {
            say("%s: not unmounted: %s", target, strerror(errno));
            status = 1;
            continue;
        }
        say("%s unmounted from %s", device, target);
        const char notice[NOTICE_BYTES + 1] = {'R', 'E', 'M', static_cast<char>('0' + slot), '\n', '\0'};
        if (!send_notice(o, MEDIACHANGE_PIPE, notice)) status = 1;
    }
    return status;
}

int usage() {
    fprintf(stderr, "usage: orvo-hotplug [--root DIR] [--fs TYPE] add NAME | remove NAME | midi\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (strcmp(argv[i], "--root") == 0)
            o.root = argv[i + 1];
        else if (strcmp(argv[i], "--fs") == 0)
            o.fs_type = argv[i + 1];
        else
            return usage();
    }
    if (i >= argc) return usage();
    const std::string command = argv[i];
    if (command == "midi" && i + 1 == argc) {
        const char notice[NOTICE_BYTES + 1] = "MIDI\n";
        return send_notice(o, HIDCHANGE_PIPE, notice) ? 0 : 1;
    }
    if ((command != "add" && command != "remove") || i + 2 != argc) return usage();
    const std::string name = argv[i + 1];
    if (!valid_device_name(name)) {
        std::string shown = name.substr(0, MAX_NAME + 1);
        for (char& c : shown) {
            if (c < 0x20 || c > 0x7e) c = '?';
        }
        say("refused device name [%s]", shown);
        return 1;
    }
    return command == "add" ? add_stick(o, name) : remove_stick(o, name);
}
